// Menu items and the keyboard rules of menus.

export type MenuItem =
  | { kind?: 'action'; label: string; icon?: string; shortcut?: string[]; destructive?: boolean; disabled?: boolean; onselect?: () => void }
  | { kind: 'radio'; label: string; checked?: boolean; disabled?: boolean; onselect?: () => void }
  | { kind: 'submenu'; label: string; icon?: string; items: MenuItem[]; disabled?: boolean }
  | { kind: 'separator' }
  | { kind: 'note'; label: string }
  | { kind: 'group'; label: string; items: MenuItem[] };

export type RowItem = Extract<MenuItem, { label: string }> & { kind?: 'action' | 'radio' | 'submenu' };

/** Rows of a menu: items in order, groups flattened; separators, notes and group titles are no rows. */
export function menuRows(items: MenuItem[]): RowItem[] {
  const rows: RowItem[] = [];
  for (const item of items) {
    if (item.kind === 'separator' || item.kind === 'note') continue;
    if (item.kind === 'group') rows.push(...menuRows(item.items));
    else rows.push(item as RowItem);
  }
  return rows;
}

export function menuHasItems(items: MenuItem[]): boolean {
  return items.some((item) => {
    if (item.kind === 'separator' || item.kind === 'note') return false;
    if (item.kind === 'group') return menuHasItems(item.items);
    return true;
  });
}

const enabled = (row: RowItem) => !('disabled' in row && row.disabled);

export function initialRow(rows: RowItem[], start: 'first' | 'last' = 'first'): number {
  const checked = rows.findIndex((r) => r.kind === 'radio' && (r as { checked?: boolean }).checked && enabled(r));
  if (checked >= 0) return checked;
  return start === 'last' ? lastEnabled(rows) : firstEnabled(rows);
}
export function firstEnabled(rows: RowItem[]): number {
  return rows.findIndex(enabled);
}
export function lastEnabled(rows: RowItem[]): number {
  for (let i = rows.length - 1; i >= 0; i -= 1) if (enabled(rows[i])) return i;
  return -1;
}
export function stepRow(rows: RowItem[], from: number, dir: 1 | -1): number {
  const n = rows.length;
  for (let k = 1; k <= n; k += 1) {
    const i = (((from + dir * k) % n) + n) % n;
    if (enabled(rows[i])) return i;
  }
  return from;
}

/** Type-ahead: the next enabled row after `from` whose label starts with the buffer. */
export function typeAhead(rows: RowItem[], from: number, buffer: string): number {
  const b = buffer.toLowerCase();
  const repeated = b.length > 1 && [...b].every((ch) => ch === b[0]);
  const needle = repeated ? b[0] : b;
  const n = rows.length;
  const startAt = repeated || b.length === 1 ? 1 : 0;
  for (let k = startAt; k < n + startAt; k += 1) {
    const i = (from + k) % n;
    if (enabled(rows[i]) && rows[i].label.toLowerCase().startsWith(needle)) return i;
  }
  return from;
}
