// Filtering of the picker's grouped options.

import { searchText } from '../frames/frames';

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

/** Lower-case words of a query (German case rules), marked letters composed as searchText spells them. */
export function pickerWords(query: string): string[] {
  return searchText(query).split(/\s+/).filter(Boolean);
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
        const hay = searchText(`${o.label} ${o.keywords ?? ''}`);
        if (!words.every((w) => hay.includes(w))) return false;
      }
      seen.add(o.id);
      return true;
    });
    if (options.length) out.push({ label: group.label, options });
  }
  return out;
}
