// Filtering of the picker's grouped options.

export interface PickerItem {
  id: string;
  label: string;
  meta?: string;
  color?: string;
  keywords?: string;
}
export interface PickerItemGroup {
  label: string;
  options: PickerItem[];
}

/** Lower-case words of a query (German case rules). */
export function pickerWords(query: string): string[] {
  return query.toLocaleLowerCase('de').split(/\s+/).filter(Boolean);
}

/** Options whose label or keywords contain every word; an id shows only in its first group; empty groups drop out. */
export function filterPickerGroups(groups: PickerItemGroup[], query: string): PickerItemGroup[] {
  const words = pickerWords(query);
  const seen = new Set<string>();
  const out: PickerItemGroup[] = [];
  for (const group of groups) {
    const options = group.options.filter((o) => {
      if (words.length > 0) {
        if (seen.has(o.id)) return false;
        const hay = `${o.label} ${o.keywords ?? ''}`.toLocaleLowerCase('de');
        if (!words.every((w) => hay.includes(w))) return false;
      }
      seen.add(o.id);
      return true;
    });
    if (options.length) out.push({ label: group.label, options });
  }
  return out;
}
