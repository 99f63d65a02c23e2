// The kit's list in its long-list mode: only the rows in view are in the document, while selection,
// range keys and the row positions for assistive technology cover every row.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createRawSnippet, flushSync, type ComponentProps } from 'svelte';
import DataList from '../../src/kit/frames/DataList.svelte';
import { emptySelection, type Column, type Selection } from '../../src/kit/frames/frames';
import { resetTextsForTests, setUiLanguage } from '../../src/core/texts.svelte';
import { cleanUpMounted, mountForTest } from './helpers';

type Row = { id: string; name: string };

const columns: Column[] = [{ id: 'name', label: 'Name', width: 'fill' }];
const cell = createRawSnippet<[Row, Column]>((row) => ({ render: () => `<span>${row().name}</span>` }));
// Three days of 100 rows each; row ids count down as the entries page lists them (newest first).
const groups = [0, 1, 2].map((d) => ({
  label: `Day ${d}`,
  rows: Array.from({ length: 100 }, (_, i) => ({ id: `r${d * 100 + i}`, name: `Row ${d * 100 + i}` })),
}));
const total = 300;

const bound = $state({ selection: emptySelection as Selection });

/**
 * Mounts the list into a new element of the document, with the file's columns, cell, row key and
 * platform where `props` names none of them; getters in `props` stay getters (they stand in for
 * `bind:selection` and for rows that change).
 */
function renderDataList(props: Record<string, unknown>): HTMLElement {
  const target = document.body.appendChild(document.createElement('div'));
  const defaults: Record<string, unknown> = { columns, cell, rowKey: (r: Row) => r.id, os: 'linux' };
  for (const [name, value] of Object.entries(defaults)) if (!(name in props)) props[name] = value;
  mountForTest(DataList<Row>, { target, props: props as ComponentProps<typeof DataList<Row>> });
  flushSync();
  return target;
}

/** `props` with their selection bound to `bound.selection`, as `bind:selection` binds it. */
function bindSelection(props: Record<string, unknown>): Record<string, unknown> {
  return Object.defineProperty(props, 'selection', {
    enumerable: true,
    get: () => bound.selection,
    set: (next: Selection) => {
      bound.selection = next;
    },
  });
}

function renderList() {
  bound.selection = emptySelection;
  return renderDataList(
    bindSelection({ groups, rowName: (r: Row) => r.name, selectable: true, virtual: true, label: 'Entries' }),
  );
}

const rowEl = (root: HTMLElement, id: string) => root.querySelector<HTMLElement>(`[role="row"][aria-label="Row ${id.slice(1)}"]`);
const key = (el: HTMLElement, k: string, mods: KeyboardEventInit = {}) => {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }));
  flushSync();
};

beforeEach(() => resetTextsForTests('en'));
afterEach(cleanUpMounted);

describe('long lists', () => {
  it('renders the rows in view only, each with its place among every row and heading', () => {
    const root = renderList();
    const grid = root.querySelector('[role="grid"]')!;
    expect(grid.getAttribute('aria-rowcount')).toBe(String(1 + total + groups.length));
    const rendered = [...root.querySelectorAll<HTMLElement>('[role="rowgroup"] [role="row"]')];
    expect(rendered.length).toBeGreaterThan(10);
    expect(rendered.length).toBeLessThan(60);
    // Header 1, "Day 0" 2, then the first rows from 3 on.
    expect(rendered.slice(0, 3).map((r) => [r.getAttribute('aria-label') ?? r.textContent?.trim(), r.getAttribute('aria-rowindex')])).toEqual([
      ['Day 0', '2'],
      ['Row 0', '3'],
      ['Row 1', '4'],
    ]);
    expect(rowEl(root, 'r299')).toBeNull();
  });

  it.each<[string, (root: HTMLElement) => void, string[] | 'all']>([
    ['x on the first row, then Shift+ArrowDown twice', (root) => {
      key(rowEl(root, 'r0')!, 'x');
      key(rowEl(root, 'r0')!, 'ArrowDown', { shiftKey: true });
      key(rowEl(root, 'r1')!, 'ArrowDown', { shiftKey: true });
    }, ['r0', 'r1', 'r2']],
    // With Shift held the letter keys come as capitals.
    ['x on the first row, then Shift+J twice', (root) => {
      key(rowEl(root, 'r0')!, 'x');
      key(rowEl(root, 'r0')!, 'J', { shiftKey: true });
      key(rowEl(root, 'r1')!, 'J', { shiftKey: true });
    }, ['r0', 'r1', 'r2']],
    ['x on the third row, then Shift+K', (root) => {
      key(rowEl(root, 'r2')!, 'x');
      key(rowEl(root, 'r2')!, 'K', { shiftKey: true });
    }, ['r1', 'r2']],
    ['Shift+ArrowUp at the first row selects it alone', (root) => key(rowEl(root, 'r0')!, 'ArrowUp', { shiftKey: true }), []],
    ['Shift+ArrowDown without an anchor toggles the next row alone', (root) => key(rowEl(root, 'r0')!, 'ArrowDown', { shiftKey: true }), ['r1']],
    ['x, then Shift+End reaches the last row, which is not rendered', (root) => {
      key(rowEl(root, 'r0')!, 'x');
      key(rowEl(root, 'r0')!, 'End', { shiftKey: true });
    }, 'all'],
    ['x on a row, then Shift+click another', (root) => {
      key(rowEl(root, 'r2')!, 'x');
      rowEl(root, 'r5')!.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
      flushSync();
    }, ['r2', 'r3', 'r4', 'r5']],
    ['Ctrl+A takes every row, rendered or not', (root) => key(rowEl(root, 'r3')!, 'a', { ctrlKey: true }), 'all'],
    ['Escape after Ctrl+A clears', (root) => {
      key(rowEl(root, 'r3')!, 'a', { ctrlKey: true });
      key(rowEl(root, 'r3')!, 'Escape');
    }, []],
  ])('%s', (_, act, expected) => {
    const root = renderList();
    act(root);
    const all = groups.flatMap((g) => g.rows.map((r) => r.id));
    expect([...bound.selection.ids].sort()).toEqual((expected === 'all' ? all : expected).slice().sort());
    for (const id of ['r0', 'r1', 'r2', 'r5']) {
      const shown = rowEl(root, id)!;
      expect(shown.getAttribute('aria-selected')).toBe(String(bound.selection.ids.includes(id)));
    }
    const head = root.querySelector<HTMLInputElement>('[role="columnheader"] input[type="checkbox"]')!;
    expect(head.checked).toBe(expected === 'all');
  });
});

describe('long lists with rows of two heights', () => {
  // Every tenth row is a tall one, as a client heads its projects.
  const rows: Row[] = Array.from({ length: 500 }, (_, i) => ({ id: `r${i}`, name: `Row ${i}` }));
  const tall = (r: Row) => Number(r.id.slice(1)) % 10 === 0;
  const heightOf = (r: Row) => (tall(r) ? 52 : 37);

  it('gives each drawn row its height and the rows not drawn their room', () => {
    const target = renderDataList({ rows, rowName: (r: Row) => r.name, virtual: true, rowHeightOf: heightOf });
    const drawn = [...target.querySelectorAll<HTMLElement>('[role="rowgroup"] [role="row"]')];
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(60);
    expect(drawn.slice(0, 2).map((el) => el.style.height)).toEqual(['52px', '37px']);
    const [before, after] = [...target.querySelectorAll<HTMLElement>('[role="rowgroup"] .spacer')].map((el) => parseFloat(el.style.height));
    const rest = rows.slice(drawn.length).reduce((sum, r) => sum + heightOf(r), 0);
    expect([before, after]).toEqual([0, rest]);
    expect(target.querySelector('[role="grid"]')!.getAttribute('aria-rowcount')).toBe(String(rows.length + 1));
  });
});

describe('keys on a row', () => {
  const rows: Row[] = [
    { id: 'a', name: 'Row a' },
    { id: 'b', name: 'Row b' },
  ];
  const actions = createRawSnippet<[Row]>((row) => ({ render: () => `<button type="button">Start ${row().id}</button>` }));

  function renderRows(selectable = false, os = 'linux') {
    const opened: string[] = [];
    const target = renderDataList({ rows, rowName: (r: Row) => r.name, actions, selectable, os, onopen: (r: Row) => opened.push(r.id) });
    return { root: target, opened };
  }
  const press = (el: HTMLElement, k: string) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    el.dispatchEvent(event);
    flushSync();
    return event;
  };

  it('leaves the keys of a control inside the row to that control', () => {
    const { root, opened } = renderRows();
    const button = rowEl(root, 'ra')!.querySelector('button')!;
    button.focus();
    for (const k of ['Enter', 'j', 'k', 'ArrowDown', 'End']) {
      expect(press(button, k).defaultPrevented, k).toBe(false);
    }
    expect(opened).toEqual([]);
    expect(document.activeElement).toBe(button);
  });

  it("moves and opens from the row's own selection box as from the row", () => {
    const { root, opened } = renderRows(true);
    const box = rowEl(root, 'ra')!.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    box.focus();
    expect(press(box, 'j').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(rowEl(root, 'rb'));
    const other = rowEl(root, 'rb')!.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    other.focus();
    expect(press(other, 'Enter').defaultPrevented).toBe(true);
    expect(opened).toEqual(['b']);
  });

  // Ctrl+K opens the palette and Ctrl+X cuts from anywhere in the window: with Ctrl (Command on a
  // Mac) the letters are no row keys.
  it.each<[string, string, KeyboardEventInit & { os?: string }]>([
    ['k', 'rb', { ctrlKey: true }],
    ['j', 'ra', { ctrlKey: true }],
    ['x', 'rb', { ctrlKey: true }],
    ['k', 'rb', { metaKey: true, os: 'mac' }],
  ])('leaves %s on row %s with a modifier %o to the window', (k, id, { os, ...mods }) => {
    const { root, opened } = renderRows(true, os);
    const b = rowEl(root, id)!;
    b.focus();
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
    b.dispatchEvent(event);
    flushSync();
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(b);
    expect(b.getAttribute('aria-selected')).toBe('false');
    expect(opened).toEqual([]);
  });

  // The ends hold: the keys neither wrap round nor leave the list.
  it.each([
    ['j', 'rb', 'rb'],
    ['ArrowDown', 'rb', 'rb'],
    ['k', 'ra', 'ra'],
    ['ArrowUp', 'ra', 'ra'],
    ['Home', 'rb', 'ra'],
    ['End', 'ra', 'rb'],
  ])('%s on row %s leaves the focus on row %s', (k, from, to) => {
    const { root } = renderRows();
    const row = rowEl(root, from)!;
    row.focus();
    press(row, k);
    expect(document.activeElement).toBe(rowEl(root, to));
  });

  it('opens and moves with the row itself focused', () => {
    const { root, opened } = renderRows();
    const a = rowEl(root, 'ra')!;
    a.focus();
    expect(press(a, 'Enter').defaultPrevented).toBe(true);
    expect(opened).toEqual(['a']);
    press(a, 'j');
    expect(document.activeElement).toBe(rowEl(root, 'rb'));
    press(rowEl(root, 'rb')!, 'k');
    expect(document.activeElement).toBe(a);
  });
});

describe('names read by assistive technology', () => {
  const rows: Row[] = [
    { id: 'a', name: 'Row a' },
    { id: 'b', name: 'Row b' },
  ];
  const nameOf = (box: HTMLInputElement) => document.getElementById(box.getAttribute('aria-labelledby') ?? '')?.textContent ?? null;
  function renderNamed(extra: Record<string, unknown>) {
    return renderDataList({ rows, ...extra });
  }

  it.each<[string, Record<string, unknown>, (string | null)[], string[]]>([
    // A row's own name stays its content; the selection box says what it does.
    ['a selection label names the box, not the row', { selectable: true, rowLabel: (r: Row) => `Select “${r.name}”` },
      [null, null], ['Select “Row a”', 'Select “Row b”']],
    ['a row name names the row', { rowName: (r: Row) => r.name }, ['Row a', 'Row b'], []],
    ['both, on a list with selection', { selectable: true, rowName: (r: Row) => r.name, rowLabel: (r: Row) => `Pick ${r.id}` },
      ['Row a', 'Row b'], ['Pick a', 'Pick b']],
    ['neither', { selectable: true }, [null, null], ['a', 'b']],
  ])('%s', (_, extra, rowNames, boxes) => {
    const root = renderNamed(extra);
    const shown = [...root.querySelectorAll<HTMLElement>('[role="row"]:not(.head)')];
    expect(shown.map((r) => r.getAttribute('aria-label'))).toEqual(rowNames);
    expect(shown.flatMap((r) => [...r.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].map(nameOf))).toEqual(boxes);
  });

  it.each<[string, 'de' | 'en', string | undefined, string]>([
    // The header box says what it does, whatever number of rows is chosen.
    ['English', 'en', undefined, 'Select all'],
    ['German', 'de', undefined, 'Alle auswählen'],
    ["the page's own label", 'en', 'All entries', 'All entries'],
  ])('names the header box: %s', (_, lang, selectAllLabel, expected) => {
    setUiLanguage(lang);
    const root = renderNamed({ selectable: true, selectAllLabel });
    const head = root.querySelector<HTMLInputElement>('[role="columnheader"] input[type="checkbox"]')!;
    expect(nameOf(head)).toBe(expected);
    root.querySelector<HTMLInputElement>('[role="row"]:not(.head) input[type="checkbox"]')!.click();
    flushSync();
    expect(nameOf(head)).toBe(expected);
  });
});

describe('the select-all box', () => {
  // A filter that matches nothing leaves the list empty; its rows come back once the filter changes.
  const shown = $state({ rows: [] as Row[] });

  it('shows no selection after a click on an empty list, nor once rows have come', () => {
    shown.rows = [];
    bound.selection = emptySelection;
    const target = renderDataList(
      bindSelection({
        selectable: true,
        get rows() {
          return shown.rows;
        },
      }),
    );
    const head = () => target.querySelector<HTMLInputElement>('[role="columnheader"] input[type="checkbox"]')!;
    head().click();
    flushSync();
    expect(bound.selection.ids).toEqual([]);
    expect(head().checked).toBe(false);
    shown.rows = [{ id: 'r1', name: 'Row 1' }, { id: 'r2', name: 'Row 2' }];
    flushSync();
    expect(bound.selection.ids).toEqual([]);
    expect(head().checked).toBe(false);
    head().click();
    flushSync();
    expect(bound.selection.ids).toEqual(['r1', 'r2']);
    expect(head().checked).toBe(true);
  });
});
