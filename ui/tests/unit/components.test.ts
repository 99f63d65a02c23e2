import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { createRawSnippet, flushSync, tick } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import * as kit from '../../src/kit';
import AppGlyph from '../../src/views/play/AppGlyph.svelte';
import StepsCard from '../../src/kit/frames/StepsCard.svelte';
import WebhookEditor from '../../src/kit/settings/WebhookEditor.svelte';
import Picker from '../../src/kit/controls/Picker.svelte';
import NoticeHost from '../../src/kit/layers/NoticeHost.svelte';
import { kitText, resetTextsForTests, setUiLanguage } from '../../src/core/texts.svelte';
import { commitTypedText } from '../../src/kit/keys';
import { confirmChoice, askChoice, showToast, expireToast, undoToast, feedbackState, resetFeedbackForTests, holdPrimaryAction, primaryActionHeld } from '../../src/kit/layers/feedback.svelte';
import { pushLayer, anyLayerOpen, modalLayerOpen, layerCountForTests, initialFocus, SHEET_ON_SHEET, SHEET_ON_DIALOG } from '../../src/kit/layers/stack.svelte';
import CommandPalette from '../../src/kit/palette/CommandPalette.svelte';
import RunningList from '../../src/views/panel/RunningList.svelte';
import { cleanUpMounted, mountForTest, openPickerIn, settle, unmountAll } from './helpers';
import type { PaletteItem, PaletteProvider } from '../../src/kit/palette/palette';
import type { MenuItem } from '../../src/kit/layers/menu';

function render(component: any, props: Record<string, unknown> = {}) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mountForTest(component, { target, props });
  flushSync();
  return target;
}
const timer = (entryId: string) => ({
  entryId, startedAt: new Date(Date.now() - 60_000).toISOString(), description: entryId, projectId: 'P1',
  projectName: 'Site', clientId: 'C1', clientName: 'Acme', clientColor: null, billable: false, isAgentSession: false, lastHeartbeat: null,
});
const text = (t: string) => createRawSnippet(() => ({ render: () => `<span>${t}</span>` }));

beforeEach(() => {
  resetTextsForTests('en');
  resetFeedbackForTests();
});
afterEach(cleanUpMounted);

describe('every kit component renders', () => {
  const cases: [string, any, Record<string, unknown>][] = [
    ['Icon', kit.Icon, { glyph: 'calendar' }],
    ['SuiteWordmark', kit.SuiteWordmark, { app: 'zuruz' }],
    ['Button', kit.Button, { label: 'Go' }],
    ['TextLink', kit.TextLink, { href: 'https://x.test', external: true, children: text('x') }],
    ['Chip', kit.Chip, { label: 'c', count: 2 }],
    ['Checkbox', kit.Checkbox, { label: 'c', indeterminate: true }],
    ['Toggle', kit.Toggle, { label: 't', description: 'd' }],
    ['SegmentedControl', kit.SegmentedControl, { options: [{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }], value: 'a' }],
    ['Select', kit.Select, { options: [{ value: 'a', label: 'A' }], value: 'a', label: 'S', name: 'n' }],
    ['SearchField', kit.SearchField, { label: 's', shortcut: ['mod', 'k'] }],
    ['TextField', kit.TextField, { label: 'l', error: 'bad', suffix: '€' }],
    ['AmountField', kit.AmountField, { value: 1234.5 }],
    ['TimeField', kit.TimeField, { value: '09:30' }],
    ['Stepper', kit.Stepper, { value: 1, min: 0, max: 5 }],
    ['ColorPicker', kit.ColorPicker, { swatches: [{ value: '#E9B949', label: 'gold' }], value: '#E9B949' }],
    ['ColorDot', kit.ColorDot, { app: 'riri', label: 'riri' }],
    ['StatusTag', kit.StatusTag, { check: true, progress: 0.5, children: text('ok') }],
    ['Figure', kit.Figure, { label: 'L', value: '3:20', info: 'i' }],
    ['Disclosure', kit.Disclosure, { summary: 's', open: true, children: text('body') }],
    ['OptionCard', kit.OptionCard, { title: 't', stateLabel: 's' }],
    ['Spinner', kit.Spinner, {}],
    ['KeyCaps', kit.KeyCaps, { keys: ['mod', 'k'], os: 'linux' }],
    ['ShortcutRecorder', kit.ShortcutRecorder, { caps: ['Ctrl', 'K'], label: 'Shortcut' }],
    ['ErrorNotice', kit.ErrorNotice, { title: 't', text: 'x', details: 'd', action: { label: 'a', onclick() {} } }],
    ['InlineConfirm', kit.InlineConfirm, { confirmLabel: 'ok', error: 'e' }],
    ['MenuButton', kit.MenuButton, { items: [{ label: 'A' }], label: 'More' }],
    ['CalendarGrid', kit.CalendarGrid, { month: { y: 2025, m: 3 }, value: { y: 2025, m: 3, d: 5 } }],
    ['MonthNav', kit.MonthNav, { month: { y: 2025, m: 3 } }],
    ['DateField', kit.DateField, { value: '2025-03-05' }],
    ['PeriodPicker', kit.PeriodPicker, { value: { unit: 'month', year: 2025, index: 3 } }],
    ['Sidebar', kit.Sidebar, { children: text('x') }],
    ['SidebarItem', kit.SidebarItem, { label: 'L', badge: 150 }],
    ['SidebarTool', kit.SidebarTool, { label: 'L', icon: 'search', keys: ['mod', 'k'] }],
    ['PageHeader', kit.PageHeader, { title: 'T', pager: { index: 1, total: 0, onprev() {}, onnext() {} } }],
    ['SettingsFrame', kit.SettingsFrame, { groups: [{ panes: [{ id: 'a', label: 'A' }] }], active: 'a' }],
    ['SettingsPane', kit.SettingsPane, { title: 'T', status: 'saving' }],
    ['SettingsGroup', kit.SettingsGroup, { title: 'G' }],
    ['SettingsRow', kit.SettingsRow, { label: 'R', description: 'd' }],
    ['SaveState', kit.SaveState, { state: 'error', onretry() {} }],
    ['CustomerCard', kit.CustomerCard, { name: 'N', open: '10 €', unbilled: '5 €' }],
    ['BarChart', kit.BarChart, { bars: [{ label: 'a', value: 2 }, { label: 'b', values: [1, 2] }] }],
    ['AboutPane', kit.AboutPane, { appName: 'Rure', version: '1.0' }],
  ];
  it.each(cases)('%s', (_name, component, props) => {
    const el = render(component, props);
    expect(el.innerHTML.length).toBeGreaterThan(0);
  });
});

describe('controls', () => {
  it('a loading button swallows clicks; a disabled one shows its reason instead of a tooltip', () => {
    const onclick = vi.fn();
    const el = render(kit.Button, { label: 'Go', loading: true, onclick });
    el.querySelector('button')!.click();
    expect(onclick).not.toHaveBeenCalled();
    expect(el.querySelector('button')!.getAttribute('aria-busy')).toBe('true');
    const el2 = render(kit.Button, { label: 'Go', disabled: true, disabledReason: 'Nope', tooltip: 'tip', title: 't' });
    const b = el2.querySelector('button')!;
    expect(el2.textContent).toContain('Nope');
    expect(b.getAttribute('title')).toBeNull();
    expect(document.getElementById(b.getAttribute('aria-describedby')!)!.textContent).toBe('Nope');
  });
  it('a primary button carries the primary mark', () => {
    const el = render(kit.Button, { label: 'Save', variant: 'primary' });
    expect(el.querySelector('[data-zv-primary]')).not.toBeNull();
  });
  it('a tooltip equal to the label is not added to the description', () => {
    const el = render(kit.Button, { label: 'Save', iconOnly: true, icon: 'check', tooltip: 'Save' });
    expect(el.querySelector('button')!.getAttribute('aria-describedby')).toBeNull();
    const el2 = render(kit.Button, { label: 'Save', iconOnly: true, icon: 'check', tooltip: 'Save now' });
    expect(el2.querySelector('button')!.getAttribute('aria-describedby')).toMatch(/^zv-tooltip-/);
  });
  it('a filter chip toggles, an action chip only calls', () => {
    const onclick = vi.fn();
    const el = render(kit.Chip, { label: 'c', onclick });
    el.querySelector('button')!.click();
    expect(onclick).toHaveBeenLastCalledWith(true);
    const act = vi.fn();
    const el2 = render(kit.Chip, { label: 'c', kind: 'action', onclick: act });
    el2.querySelector('button')!.click();
    expect(act).toHaveBeenCalledWith();
  });
  it('the toggle flips and reports, from its track and from the word beside it', () => {
    const onchange = vi.fn();
    const el = render(kit.Toggle, { label: 'Billable', description: 'Billed at the rate', onchange });
    el.querySelector('button')!.click();
    flushSync();
    expect(onchange).toHaveBeenLastCalledWith(true);
    expect(el.querySelector('button')!.getAttribute('aria-checked')).toBe('true');
    [...el.querySelectorAll<HTMLElement>('span, label')].find((t) => t.textContent === 'Billable')!.click();
    flushSync();
    expect(onchange).toHaveBeenLastCalledWith(false);
    expect(el.querySelector('button')!.getAttribute('aria-checked')).toBe('false');
    // The description says what the switch means; it is no second way to flip it.
    el.querySelector<HTMLElement>('.desc')!.click();
    flushSync();
    expect(onchange).toHaveBeenCalledTimes(2);
  });
  it('a disabled toggle flips neither from its track nor from its word', () => {
    const onchange = vi.fn();
    const el = render(kit.Toggle, { label: 'Billable', disabled: true, onchange });
    el.querySelector('button')!.click();
    [...el.querySelectorAll<HTMLElement>('span, label')].find((t) => t.textContent === 'Billable')!.click();
    flushSync();
    expect(onchange).not.toHaveBeenCalled();
  });
  it.each([
    ['en', '10.00', '1,234.5', '12,34', 'Enter an amount such as 95.50'],
    ['de', '10,00', '1.234,5', '12.34', 'Betrag wie 95,50 eingeben'],
  ] as const)('the amount field in %s reads its marks and refuses the others with a message', (lang, shown, typed, foreign, message) => {
    resetTextsForTests(lang);
    const onchange = vi.fn();
    const el = render(kit.AmountField, { value: 10, onchange });
    const input = el.querySelector('input')!;
    const enter = (value: string, how: 'Enter' | 'blur') => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      if (how === 'Enter') input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      else input.dispatchEvent(new FocusEvent('blur'));
      flushSync();
    };
    expect(input.value).toBe(shown);
    enter(typed, 'Enter');
    expect(onchange).toHaveBeenCalledWith(1234.5);
    // Unreadable text stays in the field with the message; nothing, least of all 0, is handed on.
    enter(foreign, 'blur');
    expect(onchange).toHaveBeenCalledTimes(1);
    expect(input.value).toBe(foreign);
    expect(el.querySelector('.err')?.textContent).toBe(message);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    enter('7', 'Enter');
    expect(onchange).toHaveBeenLastCalledWith(7);
    expect(el.querySelector('.err')).toBeNull();
  });
  it('the time field steps with arrows and refuses 24:00', () => {
    const onchange = vi.fn();
    const el = render(kit.TimeField, { value: '23:50', onchange });
    const input = el.querySelector('input')!;
    const key = (init: KeyboardEventInit) => {
      input.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
      flushSync();
    };
    const enter = (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      key({ key: 'Enter' });
    };
    key({ key: 'ArrowUp', shiftKey: true });
    expect(onchange).toHaveBeenLastCalledWith('00:05');
    // Unreadable text stays with the message, and nothing is handed on.
    enter('24:00');
    expect(onchange).toHaveBeenCalledTimes(1);
    expect(input.value).toBe('24:00');
    expect(el.querySelector('.err')?.textContent).toBe(kitText('time.invalid'));
    expect(input.getAttribute('aria-invalid')).toBe('true');
    // An arrow steps from the time the field holds, and the message goes.
    key({ key: 'ArrowDown' });
    expect(onchange).toHaveBeenLastCalledWith('23:49');
    expect(el.querySelector('.err')).toBeNull();
    // An emptied field shows its time again, without a message.
    enter('12:5x');
    enter('');
    expect(input.value).toBe('23:50');
    expect(el.querySelector('.err')).toBeNull();
    expect(onchange).toHaveBeenCalledTimes(2);
  });
  it.each([
    ['no colour', '#12345', '#12345', true],
    ['a short colour', '#abc', '#AABBCC', false],
  ] as const)('the colour field holding %s typed reads it when a key takes the typed text before the field is left', (_, typed, shown, invalid) => {
    const onchange = vi.fn();
    let marked = false;
    const el = render(kit.ColorPicker, {
      swatches: [{ value: '#E9B949', label: 'gold' }],
      value: '#E9B949',
      get invalid() {
        return marked;
      },
      set invalid(v: boolean) {
        marked = v;
      },
      onchange,
    });
    const input = el.querySelector('input')!;
    for (const t of ['#1', '#123', '#1234', typed]) {
      input.value = t;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    }
    commitTypedText();
    flushSync();
    expect(marked).toBe(invalid);
    expect(input.value).toBe(shown);
    expect(onchange).toHaveBeenLastCalledWith(invalid ? '#112233' : '#AABBCC');
  });
  // Text that does not read as a number is never stored as some other number: the field shows the
  // value again and nothing is sent; a number out of bounds is sent held within them.
  it.each<[string, number | null]>([
    ['', null],
    ['12abc', null],
    ['1e9', null],
    ['-1', 1],
    ['200', 120],
    ['7,4', 7],
    [' 8 ', 8],
  ])('the stepper given "%s" and Enter sends %s', (typed, sent) => {
    const onchange = vi.fn();
    const el = render(kit.Stepper, { value: 5, min: 1, max: 120, onchange });
    const input = el.querySelector('input')!;
    input.value = typed;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    flushSync();
    expect(onchange.mock.calls).toEqual(sent === null ? [] : [[sent]]);
    if (sent === null) {
      expect(input.value).toBe('5');
    }
  });
  it('the stepper steps from the number being typed, and from its value when the text does not read', () => {
    const onchange = vi.fn();
    const el = render(kit.Stepper, { value: 5, min: 1, max: 120, onchange });
    const input = el.querySelector('input')!;
    const typeThen = (typed: string, key: string) => {
      input.value = typed;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      flushSync();
    };
    typeThen('50', 'ArrowUp');
    expect(onchange).toHaveBeenLastCalledWith(51);
    typeThen('200', 'PageDown');
    expect(onchange).toHaveBeenLastCalledWith(110);
    typeThen('abc', 'ArrowDown');
    expect(onchange).toHaveBeenLastCalledWith(4);
  });
  // An input method for Japanese or Chinese ends its composition with Enter; the word is the input
  // method's to finish, not a choice of the highlighted row.
  it('the picker leaves an Enter that ends a composition to the input method, and chooses with the next', async () => {
    const onselect = vi.fn();
    const el = render(Picker, { groups: [{ label: 'Acme', options: [{ id: 'p1', label: 'Website' }] }], text: '', label: 'Project', onselect });
    el.querySelector<HTMLButtonElement>('button.face')!.click();
    await tick();
    flushSync();
    const search = document.querySelector<HTMLInputElement>('input.search')!;
    const enter = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
      search.dispatchEvent(event);
      flushSync();
      return event;
    };
    expect(enter({ isComposing: true, keyCode: 229 }).defaultPrevented).toBe(false);
    expect(enter({ keyCode: 229 }).defaultPrevented).toBe(false);
    expect(onselect).not.toHaveBeenCalled();
    expect(enter({}).defaultPrevented).toBe(true);
    expect(onselect).toHaveBeenCalledWith('p1');
  });
  // 2,000 projects under 200 clients: the list draws the rows in view, and the keys still reach,
  // name and choose every one of them, in the group of its client.
  it('the picker with 2,000 options draws those in view and moves, names and chooses any of them', async () => {
    const onselect = vi.fn();
    const groups = Array.from({ length: 200 }, (_, c) => ({
      label: `Client ${c}`,
      options: Array.from({ length: 10 }, (_, p) => ({ id: `p${c}-${p}`, label: `Project ${c}.${p}` })),
    }));
    const el = render(Picker, { groups, text: '', label: 'Project', actions: [{ label: 'New project', onselect: vi.fn() }], onselect });
    const { search, key } = await openPickerIn(el);
    const active = () => {
      const named = document.getElementById(search.getAttribute('aria-activedescendant') ?? '');
      const selected = [...document.querySelectorAll('[role="option"][aria-selected="true"]')];
      return {
        named: named?.textContent?.trim(),
        group: named?.closest('[role="group"]')?.getAttribute('aria-label') ?? null,
        selected: selected.map((o) => o.textContent?.trim()),
      };
    };
    expect(document.querySelectorAll('[role="option"]').length).toBeLessThan(100);
    expect(active()).toEqual({ named: 'Project 0.0', group: 'Client 0', selected: ['Project 0.0'] });
    key('ArrowDown');
    expect(active()).toEqual({ named: 'Project 0.1', group: 'Client 0', selected: ['Project 0.1'] });
    key('ArrowUp');
    key('ArrowUp');
    expect(active()).toEqual({ named: 'New project', group: null, selected: ['New project'] });
    key('ArrowUp');
    expect(active()).toEqual({ named: 'Project 199.9', group: 'Client 199', selected: ['Project 199.9'] });
    expect(document.querySelectorAll('[role="option"]').length).toBeLessThan(100);
    key('Enter');
    expect(onselect).toHaveBeenCalledWith('p199-9');
  });
  it('the shortcut recorder records Super then K, and ignores AltGr characters', () => {
    const onchange = vi.fn();
    const el = render(kit.ShortcutRecorder, { label: 'Shortcut', onchange });
    const b = el.querySelector('button')!;
    b.click();
    flushSync();
    expect(b.textContent).toContain('Press keys');
    b.dispatchEvent(new KeyboardEvent('keydown', { key: '@', code: 'KeyQ', ctrlKey: true, altKey: true, bubbles: true, cancelable: true }));
    expect(onchange).not.toHaveBeenCalled();
    b.dispatchEvent(new KeyboardEvent('keydown', { key: 'Meta', code: 'MetaLeft', bubbles: true, cancelable: true }));
    b.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', bubbles: true, cancelable: true }));
    expect(onchange).toHaveBeenCalledWith('Super+K');
  });
  it('a segmented control whose value is none of its options can still be reached by Tab and its arrows', () => {
    const onchange = vi.fn();
    const el = render(kit.SegmentedControl, { options: [{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }], value: 'gone', onchange });
    const buttons = [...el.querySelectorAll('button')];
    expect(buttons.map((b) => b.tabIndex)).toEqual([0, -1]);
    buttons[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    flushSync();
    expect(onchange).toHaveBeenCalledWith('b');
  });
  it('the segmented control moves with arrow keys and wraps', () => {
    const onchange = vi.fn();
    const el = render(kit.SegmentedControl, { options: [{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }], value: 'b', onchange });
    const [, b] = el.querySelectorAll('button');
    b.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    flushSync();
    expect(onchange).toHaveBeenCalledWith('a');
  });
});

describe('text field', () => {
  // A stored text with line breaks: a one-line text field shows them as blanks, an address field
  // drops them as reading the address does, a text area keeps them.
  it.each([
    [{}, 'Review PR\r\nand\nmerge', 'Review PR and merge'],
    [{ type: 'url' }, 'https://hooks.example.com/a\nb', 'https://hooks.example.com/ab'],
    [{ multiline: true }, 'line 1\nline 2', 'line 1\nline 2'],
  ])('%o shows %j as %j until edited', (props, value, shown) => {
    const oninput = vi.fn();
    const el = render(kit.TextField, { ...props, label: 'Field', value, oninput });
    const field = el.querySelector<HTMLInputElement | HTMLTextAreaElement>('input, textarea')!;
    expect(field.value).toBe(shown);
    expect(oninput).not.toHaveBeenCalled();
  });
});

describe('date controls', () => {
  const key = (el: Element, k: string) => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    flushSync();
  };
  const choice = (el: Element, name: string) =>
    [...el.querySelectorAll<HTMLButtonElement>('[role="radio"]')].find((b) => b.textContent!.trim() === name)!;

  it.each([
    ['9999-12-31', 'ArrowUp'],
    ['0001-01-01', 'ArrowDown'],
  ])('the date field stays on %s with %s, at an end of the years a date is written with', (value, arrow) => {
    const onchange = vi.fn();
    const el = render(kit.DateField, { value, onchange });
    const input = el.querySelector('input')!;
    key(input, arrow);
    expect(onchange).not.toHaveBeenCalled();
    expect(input.value).toBe(value === '9999-12-31' ? '12/31/9999' : '1/1/0001');
  });
  // Unreadable text stays with the message and nothing is handed on; an emptied field shows the day again.
  it.each([
    ['2/30/2025', '2/30/2025', true],
    ['2025-02-30', '2025-02-30', true],
    ['', '3/5/2025', false],
  ])('the date field left holding "%s" shows "%s"', (typed, shown, invalid) => {
    const onchange = vi.fn();
    const el = render(kit.DateField, { value: '2025-03-05', onchange });
    const input = el.querySelector('input')!;
    input.value = typed;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new FocusEvent('blur'));
    flushSync();
    expect(onchange).not.toHaveBeenCalled();
    expect(input.value).toBe(shown);
    expect(input.getAttribute('aria-invalid')).toBe(invalid ? 'true' : null);
    expect(el.querySelector('.err')?.textContent ?? null).toBe(invalid ? kitText('date.invalid') : null);
  });
  // On 3 January, with today the latest day, a day of late December typed without a year is last
  // year's, with Enter, on leaving the field and from the arrow keys; it was held at today.
  it.each([
    ['12/30', 'blur', '2026-12-30'],
    ['12/30', 'Enter', '2026-12-30'],
    ['12/30', 'ArrowDown', '2026-12-29'],
    ['1/2', 'blur', '2027-01-02'],
  ])('the date field up to 3 January 2027 reads "%s" (%s) as %s', (typed, how, iso) => {
    const onchange = vi.fn();
    const el = render(kit.DateField, { value: '2027-01-03', max: '2027-01-03', today: { y: 2027, m: 1, d: 3 }, onchange });
    const input = el.querySelector('input')!;
    input.value = typed;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    if (how === 'blur') input.dispatchEvent(new FocusEvent('blur'));
    else key(input, how);
    flushSync();
    expect(onchange.mock.calls).toEqual([[iso]]);
  });
  // Without a maximum a year-less 29 February in a year that has none is refused, as it is with
  // a year, and the arrow keys step from the field's day; it was read as the leap day a year back.
  it.each([
    ['blur', [], true],
    ['ArrowDown', [['2025-03-04']], false],
  ] as const)('the date field without a maximum in 2025 reads "2/29" (%s) as no day', (how, calls, invalid) => {
    const onchange = vi.fn();
    const el = render(kit.DateField, { value: '2025-03-05', today: { y: 2025, m: 3, d: 5 }, onchange });
    const input = el.querySelector('input')!;
    input.value = '2/29';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    if (how === 'blur') input.dispatchEvent(new FocusEvent('blur'));
    else key(input, how);
    flushSync();
    expect(onchange.mock.calls).toEqual(calls);
    expect(input.getAttribute('aria-invalid')).toBe(invalid ? 'true' : null);
  });
  it.each(['2025-03-05', '0025-03-05'])('the date field on %s keeps its day when left untouched', (value) => {
    const onchange = vi.fn();
    const el = render(kit.DateField, { value, onchange });
    const input = el.querySelector('input')!;
    input.dispatchEvent(new FocusEvent('blur'));
    key(input, 'Enter');
    expect(onchange).not.toHaveBeenCalled();
  });
  it.each([
    ['9999-12-31', 'Next month', 'Previous month'],
    ['0001-01-01', 'Previous month', 'Next month'],
  ])('the date field\'s calendar on %s has its "%s" arrow off', (value, off, on) => {
    const el = render(kit.DateField, { value, onchange: vi.fn() });
    el.querySelector<HTMLButtonElement>('button[aria-haspopup="dialog"]')!.click();
    flushSync();
    const arrow = (name: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`)!;
    expect([arrow(off).disabled, arrow(on).disabled]).toEqual([true, false]);
  });

  it.each([
    ['the single value', { value: { y: 2025, m: 3, d: 5 } }, 5],
    ['the start of a range', { start: { y: 2025, m: 3, d: 12 }, end: { y: 2025, m: 4, d: 2 } }, 12],
    ['the end of a range begun the month before', { start: { y: 2025, m: 2, d: 20 }, end: { y: 2025, m: 3, d: 10 } }, 10],
    ['today without a selected day in the month', { start: { y: 2025, m: 2, d: 20 }, end: { y: 2025, m: 2, d: 22 } }, 20],
  ])('the calendar\'s tab stop is on %s', (_, selection, day) => {
    const el = render(kit.CalendarGrid, { month: { y: 2025, m: 3 }, today: { y: 2025, m: 3, d: 20 }, ...selection });
    const stops = [...el.querySelectorAll<HTMLButtonElement>('[role="gridcell"][tabindex="0"]')];
    expect(stops.map((b) => b.getAttribute('aria-label'))).toEqual([kit.formatLongDate({ y: 2025, m: 3, d: day }, 'en')]);
  });

  // A range picker stays open after a pick, so the next key comes from the day just clicked, also
  // a dimmed one of the next or the previous month.
  it.each([
    ['ArrowRight', { y: 2025, m: 4, d: 2 }, { y: 2025, m: 4, d: 3 }, 'April 2025'],
    ['ArrowLeft', { y: 2025, m: 2, d: 24 }, { y: 2025, m: 2, d: 23 }, 'February 2025'],
    ['ArrowDown', { y: 2025, m: 4, d: 2 }, { y: 2025, m: 4, d: 9 }, 'April 2025'],
  ])('the calendar moves with %s from the clicked day outside its month', async (arrow, clicked, reached, shown) => {
    const onpick = vi.fn();
    const el = render(kit.CalendarGrid, { month: { y: 2025, m: 3 }, start: { y: 2025, m: 3, d: 12 }, end: null, today: { y: 2025, m: 3, d: 20 }, onpick });
    const day = (date: { y: number; m: number; d: number }) =>
      el.querySelector<HTMLButtonElement>(`[role="gridcell"][aria-label="${kit.formatLongDate(date, 'en')}"]`)!;
    day(clicked).focus();
    day(clicked).click();
    flushSync();
    expect(onpick).toHaveBeenCalledWith(clicked);
    key(document.activeElement!, arrow);
    await settle();
    expect(el.querySelector('[role="grid"]')!.getAttribute('aria-label')).toBe(shown);
    expect(document.activeElement).toBe(day(reached));
  });

  it('the period picker offers no period past its latest one, in its menu as with its arrows', () => {
    const onchange = vi.fn();
    const el = render(kit.PeriodPicker, { value: { unit: 'month', year: 2026, index: 6 }, max: '2026-06-30', onchange });
    const button = (label: string) => el.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!;
    expect(button(kitText('period.next')).disabled).toBe(true);
    el.querySelector<HTMLButtonElement>('[aria-haspopup="dialog"]')!.click();
    flushSync();
    expect(choice(el, 'June').disabled).toBe(false);
    expect(choice(el, 'Q2').disabled).toBe(false);
    expect(choice(el, 'Whole year').disabled).toBe(false);
    for (const later of ['July', 'December', 'Q3']) expect(choice(el, later).disabled).toBe(true);
    expect(button(kitText('periodMenu.nextYear')).disabled).toBe(true);
    choice(el, 'July').click();
    flushSync();
    expect(onchange).not.toHaveBeenCalled();
    choice(el, 'May').click();
    flushSync();
    expect(onchange).toHaveBeenCalledWith({ unit: 'month', year: 2026, index: 5 });
  });
});

describe('layer stack', () => {
  it('refuses a sheet on a sheet or a dialog and closes popovers under a modal layer', () => {
    const el = document.createElement('div');
    const popEscape = vi.fn();
    const removePop = pushLayer({ kind: 'popover', element: () => el, onEscape: popEscape });
    const removeSheet = pushLayer({ kind: 'sheet', element: () => el, onEscape() {} });
    expect(popEscape).toHaveBeenCalledTimes(1);
    expect(layerCountForTests()).toBe(1);
    expect(modalLayerOpen()).toBe(true);
    expect(() => pushLayer({ kind: 'sheet', element: () => el, onEscape() {} })).toThrow(SHEET_ON_SHEET);
    const removeDialog = pushLayer({ kind: 'dialog', element: () => el, onEscape() {} });
    expect(() => pushLayer({ kind: 'sheet', element: () => el, onEscape() {} })).toThrow(SHEET_ON_DIALOG);
    removeDialog();
    removeDialog();
    removeSheet();
    removePop();
    expect(anyLayerOpen()).toBe(false);
  });
  it('Escape goes to the top layer only; Ctrl+Enter only to a modal top', () => {
    const el = document.createElement('div');
    const sheetEscape = vi.fn();
    const primary = vi.fn();
    const removeSheet = pushLayer({ kind: 'sheet', element: () => el, onEscape: sheetEscape, onPrimary: primary });
    const menuEscape = vi.fn();
    const menuPrimary = vi.fn();
    const removeMenu = pushLayer({ kind: 'popover', element: () => el, onEscape: menuEscape, onPrimary: menuPrimary });
    // An Escape that ends an input method's composition is the composition's own.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', isComposing: true }));
    // Some engines send it with the key code 229 and no composing mark.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 229 }));
    expect(menuEscape).not.toHaveBeenCalled();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(menuEscape).toHaveBeenCalledTimes(1);
    expect(sheetEscape).not.toHaveBeenCalled();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    expect(primary).not.toHaveBeenCalled();
    expect(menuPrimary).not.toHaveBeenCalled();
    removeMenu();
    for (const chord of [{ ctrlKey: true, shiftKey: true }, { ctrlKey: true, altKey: true }, { metaKey: true, shiftKey: true }]) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ...chord }));
    }
    expect(primary).not.toHaveBeenCalled();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', metaKey: true }));
    expect(primary).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(sheetEscape).toHaveBeenCalledTimes(1);
    removeSheet();
  });
  it('a held Enter answers no dialog or sheet: its repeats are dropped except in a text area', () => {
    const root = document.body.appendChild(document.createElement('div'));
    const button = root.appendChild(document.createElement('button'));
    const area = root.appendChild(document.createElement('textarea'));
    const primary = vi.fn();
    const press = (target: HTMLElement, init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    for (const [kind, target, init, dropped, primaries] of [
      ['dialog', button, { repeat: true }, true, 0],
      ['dialog', button, {}, false, 0],
      ['sheet', button, { repeat: true, ctrlKey: true }, true, 0],
      ['sheet', button, { ctrlKey: true }, true, 1],
      ['sheet', area, { repeat: true }, false, 0],
      ['popover', button, { repeat: true }, false, 0],
    ] as const) {
      primary.mockClear();
      const remove = pushLayer({ kind, element: () => root, onEscape() {}, onPrimary: primary });
      expect(press(target, init), `${kind} ${target.tagName} ${JSON.stringify(init)}`).toBe(dropped);
      expect(primary).toHaveBeenCalledTimes(primaries);
      remove();
    }
    root.remove();
  });
  it('a dialog opened over an open sheet waits instead of failing', async () => {
    const first = render(kit.Dialog, { open: true, title: 'First', children: text('one') });
    await tick();
    const secondHost = render(kit.Dialog, { open: true, title: 'Second', children: text('two') });
    await tick();
    expect(first.textContent).toContain('First');
    expect(secondHost.textContent).not.toContain('Second');
    // Closing the first sheet lets the waiting one open.
    (first.querySelectorAll('button')[0] as HTMLButtonElement).click();
    flushSync();
    await tick();
    flushSync();
    expect(secondHost.textContent).toContain('Second');
  });
  it.each([
    ['with a hint', 'Type to search', 'pal-hint'],
    ['without a hint', undefined, null],
  ])('the command palette is a dialog named by its label, described by its hint only when it has one (%s)', async (_, hint, describedby) => {
    render(CommandPalette, { open: true, providers: [], label: 'Search everything', hint, id: 'pal' });
    await tick();
    flushSync();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-label')).toBe('Search everything');
    expect(dialog.getAttribute('aria-describedby')).toBe(describedby);
    if (describedby) expect(document.getElementById(describedby)?.textContent).toBe(hint);
  });
  // A calendar paged past its last allowed day keeps its roving stop on a disabled day; Tab in the
  // sheet around it goes past that day, as the browser's own order does, instead of staying put.
  it('Tab in a modal layer passes over disabled controls that keep a tab stop, both ways', () => {
    const rects = vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
    onTestFinished(() => rects.mockRestore());
    const root = document.createElement('div');
    root.innerHTML =
      '<button id="first">First</button><button id="day" tabindex="0" disabled>1</button><button id="skip" tabindex="-1">S</button>' +
      '<div role="radiogroup"><button id="seg" tabindex="0" disabled>A</button></div><button id="last">Last</button>';
    document.body.appendChild(root);
    const remove = pushLayer({ kind: 'sheet', element: () => root, onEscape() {} });
    const tab = (shiftKey: boolean) => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));
      return document.activeElement?.id;
    };
    root.querySelector<HTMLElement>('#first')!.focus();
    expect([tab(false), tab(false), tab(true), tab(true)]).toEqual(['last', 'first', 'last', 'first']);
    // Focus outside the layer is pulled in: to its first control by Tab, to its last by Shift+Tab.
    const outside = document.body.appendChild(document.createElement('button'));
    for (const [shiftKey, id] of [[false, 'first'], [true, 'last']] as const) {
      outside.focus();
      expect(tab(shiftKey)).toBe(id);
    }
    outside.remove();
    remove();
    root.remove();
  });
  it('Ctrl+Enter runs a dialog’s primary action only while it is enabled and not busy', async () => {
    for (const [state, runs] of [[{}, 1], [{ disabled: true }, 0], [{ loading: true }, 0]] as const) {
      const onclick = vi.fn();
      render(kit.Dialog, { open: true, title: 'D', primary: { label: 'Save', onclick, ...state }, children: text('x') });
      await tick();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
      expect(onclick, JSON.stringify(state)).toHaveBeenCalledTimes(runs);
      unmountAll();
      await tick();
    }
    expect(anyLayerOpen()).toBe(false);
  });
  it('a question asked over an open sheet shows at once, and Escape on a dialog goes to its own escape action when it has one', async () => {
    const escaped = vi.fn();
    const cancelled = vi.fn();
    render(kit.Dialog, { open: true, title: 'Entry', onescape: escaped, oncancel: cancelled, children: text('x') });
    await tick();
    render(kit.ConfirmDialog);
    const answer = confirmChoice({ title: 'Discard changes?' });
    flushSync();
    await tick();
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain('Discard changes?');
    feedbackState.confirm!.oncancel();
    expect(await answer).toBe(false);
    flushSync();
    await tick();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(escaped).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
    unmountAll();
    await tick();
    expect(anyLayerOpen()).toBe(false);
  });
  it.each([
    ['a press outside closes it', 'outside', true, 1],
    ['a press on its anchor leaves it open', 'anchor', true, 0],
    ['a press outside leaves it open when told so', 'outside', false, 0],
  ] as const)('popover: %s', async (_n, where, dismissOnOutsidePress, closes) => {
    const anchor = document.body.appendChild(document.createElement('button'));
    const outside = document.body.appendChild(document.createElement('div'));
    onTestFinished(() => {
      anchor.remove();
      outside.remove();
    });
    const onclose = vi.fn();
    render(kit.Popover, { open: true, anchor, dismissOnOutsidePress, onclose, children: text('x') });
    await tick();
    (where === 'anchor' ? anchor : outside).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    flushSync();
    expect(onclose).toHaveBeenCalledTimes(closes);
  });
  it('a layer first focuses the element marked for it, and keeps focus already inside', () => {
    const root = document.body.appendChild(document.createElement('div'));
    onTestFinished(() => root.remove());
    root.innerHTML = '<button id="one">One</button><input id="marked" data-zv-autofocus><button id="two">Two</button>';
    initialFocus(root);
    expect(document.activeElement?.id).toBe('marked');
    root.querySelector<HTMLElement>('#two')!.focus();
    initialFocus(root, root.querySelector<HTMLElement>('#one'));
    expect(document.activeElement?.id).toBe('two');
  });
  it('a locked dialog cannot be cancelled by its buttons or Escape; a dirty one ignores only Escape', async () => {
    for (const [props, escapes, clicks] of [
      [{ locked: true }, 0, 0],
      [{ dirty: true }, 0, 1],
      [{}, 1, 1],
    ] as const) {
      const cancelled = vi.fn();
      const host = render(kit.Dialog, { open: true, title: 'D', ...props, oncancel: cancelled, children: text('x') });
      await tick();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      flushSync();
      expect(cancelled).toHaveBeenCalledTimes(escapes);
      if (escapes === 0) {
        const close = host.querySelector<HTMLButtonElement>('header button')!;
        const cancel = [...host.querySelectorAll<HTMLButtonElement>('footer button')].find((b) => b.textContent?.includes('Cancel'))!;
        expect(close.disabled).toBe(Boolean(props.locked));
        expect(cancel.disabled).toBe(Boolean(props.locked));
        cancel.click();
        flushSync();
        expect(cancelled).toHaveBeenCalledTimes(clicks);
      }
      unmountAll();
      await tick();
    }
    expect(anyLayerOpen()).toBe(false);
  });
});

describe('menus', () => {
  const frame = () => new Promise((r) => setTimeout(r, 30));
  const focusedRow = () => document.activeElement?.textContent?.trim();
  const press = (key: string) => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    flushSync();
  };
  it('keys pressed in a submenu move and choose among its own rows, not among those of the menu it opens from', async () => {
    const chosen = vi.fn();
    const anchor = document.createElement('button');
    document.body.appendChild(anchor);
    render(kit.Menu, {
      open: true,
      anchor,
      items: [
        { label: 'Alpha' },
        { kind: 'submenu', label: 'More', items: ['One', 'Two', 'Three'].map((label) => ({ label, onselect: () => chosen(label) })) },
        { label: 'Gamma' },
      ],
    });
    await tick();
    await frame();
    press('ArrowDown');
    expect(focusedRow()).toBe('More');
    press('ArrowRight');
    await tick();
    await frame();
    expect(focusedRow()).toBe('One');
    for (const [key, row] of [['ArrowDown', 'Two'], ['End', 'Three'], ['ArrowDown', 'One'], ['Home', 'One'], ['t', 'Two']] as const) {
      press(key);
      expect(focusedRow(), key).toBe(row);
    }
    press('Enter');
    await tick();
    await tick();
    expect(chosen.mock.calls).toEqual([['Two']]);
    expect(anyLayerOpen()).toBe(false);
  });
  it.each([
    ['ArrowDown', 'Alpha'],
    ['ArrowUp', 'Gamma'],
  ])('%s on a closed menu button opens its menu on %s', async (key, row) => {
    const el = render(kit.MenuButton, { label: 'More', items: [{ label: 'Alpha' }, { label: 'Beta' }, { label: 'Gamma' }] });
    el.querySelector('button')!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    flushSync();
    await tick();
    await frame();
    expect(focusedRow()).toBe(row);
  });
  it('a letter pressed with Ctrl is no type-ahead, and Tab closes the menu', async () => {
    const anchor = document.createElement('button');
    document.body.appendChild(anchor);
    render(kit.Menu, { open: true, anchor, items: [{ label: 'Alpha' }, { label: 'Bold' }] });
    await tick();
    await frame();
    expect(focusedRow()).toBe('Alpha');
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true }));
    flushSync();
    expect(focusedRow()).toBe('Alpha');
    press('Tab');
    await tick();
    expect(anyLayerOpen()).toBe(false);
  });
  // The export menu of the reports is built anew when the report reloads after a data change.
  it('the same items built anew while the menu is open keep the focused row and the open submenu; other items start anew', async () => {
    const anchor = document.createElement('button');
    document.body.appendChild(anchor);
    const build = (): MenuItem[] => [
      { label: 'Alpha' },
      { label: 'Beta' },
      { kind: 'submenu', label: 'More', items: [{ label: 'One' }, { label: 'Two' }] },
    ];
    const shown = new SvelteMap([['items', build()]]);
    render(kit.Menu, {
      open: true,
      anchor,
      get items() {
        return shown.get('items');
      },
    });
    const settled = async () => {
      flushSync();
      await tick();
      await frame();
      return focusedRow();
    };
    await settled();
    press('ArrowDown');
    shown.set('items', build());
    expect(await settled()).toBe('Beta');
    press('ArrowDown');
    press('ArrowRight');
    expect(await settled()).toBe('One');
    shown.set('items', build());
    expect(await settled()).toBe('One');
    // Other rows are another menu, which starts on its first row.
    shown.set('items', [{ label: 'Copy' }, { label: 'Paste' }]);
    expect(await settled()).toBe('Copy');
  });
  it('a submenu closed by Escape or by focus leaving it opens again at once, and Escape leaves the menu it opens from open', async () => {
    const anchor = document.createElement('button');
    document.body.appendChild(anchor);
    render(kit.Menu, {
      open: true,
      anchor,
      items: [{ kind: 'submenu', label: 'More', items: [{ label: 'One' }, { label: 'Two' }] }, { label: 'Gamma' }],
    });
    await tick();
    await frame();
    const rowNamed = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((r) => r.textContent?.trim() === label);
    const closings: [string, () => void][] = [
      ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
      ['focus leaving', () => rowNamed('Gamma')!.dispatchEvent(new PointerEvent('pointermove', { bubbles: true }))],
    ];
    // Back to the submenu's item: from the row the pointer went to by key, else by hand (the test
    // document gives focus back to no element once the focused row has gone).
    const backToItem = () => (focusedRow() === 'Gamma' ? press('ArrowUp') : rowNamed('More')!.focus());
    for (const [how, close] of closings) {
      backToItem();
      press('ArrowRight');
      await tick();
      await frame();
      expect(focusedRow(), how).toBe('One');
      close();
      await tick();
      flushSync();
      expect(rowNamed('One'), how).toBeUndefined();
      expect(rowNamed('More')!.getAttribute('aria-expanded'), how).toBe('false');
      expect(rowNamed('Gamma'), how).toBeDefined();
    }
    backToItem();
    press('ArrowRight');
    await tick();
    await frame();
    expect(focusedRow()).toBe('One');
  });
});

describe('questions and toasts', () => {
  it('confirmChoice pre-empts: the first resolves false and the second shows', async () => {
    const a = confirmChoice({ title: 'A' });
    const b = confirmChoice({ title: 'B' });
    expect(await a).toBe(false);
    expect(feedbackState.confirm?.title).toBe('B');
    feedbackState.confirm!.onconfirm();
    expect(await b).toBe(true);
    expect(feedbackState.confirm).toBeNull();
  });
  it('askChoice queues behind the shown question, first asked first shown', async () => {
    const a = askChoice({ title: 'A', confirm: { value: 'a' }, cancel: { value: 'no' } });
    const b = askChoice({ title: 'B', confirm: { value: 'b' } });
    const c = askChoice({ title: 'C', confirm: { value: 'c' } });
    expect(feedbackState.confirm?.title).toBe('A');
    feedbackState.confirm!.oncancel();
    expect(await a).toBe('no');
    expect(feedbackState.confirm?.title).toBe('B');
    feedbackState.confirm!.onconfirm();
    expect(await b).toBe('b');
    expect(feedbackState.confirm?.title).toBe('C');
    feedbackState.confirm!.onconfirm();
    expect(await c).toBe('c');
    expect(feedbackState.confirm).toBeNull();
  });
  it('confirmChoice pre-empting an asked question leaves the queue behind it in place', async () => {
    const a = askChoice({ title: 'A', confirm: { value: 'a' }, cancel: { value: 'no' } });
    const b = askChoice({ title: 'B', confirm: { value: 'b' } });
    const c = confirmChoice({ title: 'C' });
    expect(await a).toBe('no');
    expect(feedbackState.confirm?.title).toBe('C');
    feedbackState.confirm!.onconfirm();
    expect(await c).toBe(true);
    expect(feedbackState.confirm?.title).toBe('B');
    feedbackState.confirm!.onconfirm();
    expect(await b).toBe('b');
    expect(feedbackState.confirm).toBeNull();
  });
  it('askChoice with an aborted signal resolves at once; a later abort removes a queued question', async () => {
    const ctl = new AbortController();
    ctl.abort();
    expect(await askChoice({ title: 'X', confirm: { value: 1 }, cancel: { value: 0 }, signal: ctl.signal })).toBe(0);
    expect(feedbackState.confirm).toBeNull();
    const shown = askChoice({ title: 'A', confirm: { value: 1 } });
    const later = new AbortController();
    const queued = askChoice({ title: 'Q', confirm: { value: 1 }, signal: later.signal, abortValue: 9 });
    later.abort();
    expect(await queued).toBe(9);
    feedbackState.confirm!.onconfirm();
    expect(await shown).toBe(1);
    expect(feedbackState.confirm).toBeNull();
  });
  it('a question answered twice takes the first answer only and leaves the next question shown', async () => {
    const confirmed = vi.fn();
    const cancelled = vi.fn();
    const a = confirmChoice({ title: 'A', onconfirm: confirmed, oncancel: cancelled });
    const b = askChoice({ title: 'B', confirm: { value: 'b' } });
    const first = feedbackState.confirm!;
    first.onconfirm();
    first.onconfirm();
    first.oncancel();
    expect(await a).toBe(true);
    expect(confirmed).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
    expect(feedbackState.confirm?.title).toBe('B');
    feedbackState.confirm!.onconfirm();
    expect(await b).toBe('b');
  });
  it('a toast lasts ten seconds and offers the common undo label unless told otherwise', () => {
    showToast('plain');
    expect(feedbackState.toast).toMatchObject({ message: 'plain', durationMs: 10_000, undoLabel: 'Undo' });
    showToast('own', { durationMs: 4000, undoLabel: 'Restore' });
    expect(feedbackState.toast).toMatchObject({ durationMs: 4000, undoLabel: 'Restore' });
  });
  it("a toast written by a function and the common undo label read in the language switched to while it shows", () => {
    showToast(() => kitText('common.undo'), { undo: () => {} });
    setUiLanguage('de');
    expect(feedbackState.toast).toMatchObject({ message: 'Rückgängig', undoLabel: 'Rückgängig' });
    setUiLanguage('en');
    expect(feedbackState.toast).toMatchObject({ message: 'Undo', undoLabel: 'Undo' });
    showToast('Acme', { undoLabel: () => kitText('common.undo') });
    setUiLanguage('de');
    expect(feedbackState.toast).toMatchObject({ message: 'Acme', undoLabel: 'Rückgängig' });
  });
  it('a replaced toast expires once at once; undo runs the action', () => {
    const expire = vi.fn();
    const undo = vi.fn();
    const stale = showToast('one', { onexpire: expire });
    const id = showToast('two', { undo });
    expect(expire).toHaveBeenCalledTimes(1);
    // The countdown of a toast already replaced does not take the one shown now away.
    expireToast(stale);
    expect(feedbackState.toast?.id).toBe(id);
    undoToast(id + 1);
    expect(undo).not.toHaveBeenCalled();
    undoToast(id);
    expect(undo).toHaveBeenCalledTimes(1);
    expect(feedbackState.toast).toBeNull();
    expireToast();
    expect(expire).toHaveBeenCalledTimes(1);
  });
  it('a toast shown after an undo offer waits until the offer has gone, and replaces a plain toast at once', () => {
    const expire = vi.fn();
    showToast('Entry deleted', { undo: () => {}, onexpire: expire });
    showToast('Deleting failed', { afterUndo: true });
    expect(feedbackState.toast?.message).toBe('Entry deleted');
    expireToast();
    expect(expire).toHaveBeenCalledTimes(1);
    expect(feedbackState.toast?.message).toBe('Deleting failed');
    showToast('Saving failed', { afterUndo: true });
    expect(feedbackState.toast?.message).toBe('Saving failed');
  });
  it('the toast waits while the pointer or focus is on it and expires after the time left once both have gone', () => {
    vi.useFakeTimers();
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const el = render(kit.UndoToast);
    const expired = vi.fn();
    showToast('Entry deleted', { undo: () => {}, durationMs: 10_000, onexpire: expired });
    flushSync();
    const bar = el.querySelector('.zv-toast')!;
    vi.advanceTimersByTime(4000);
    bar.dispatchEvent(new PointerEvent('pointerenter'));
    bar.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    vi.advanceTimersByTime(30_000);
    bar.dispatchEvent(new PointerEvent('pointerleave'));
    vi.advanceTimersByTime(30_000);
    expect(expired).not.toHaveBeenCalled();
    bar.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    vi.advanceTimersByTime(5999);
    expect(expired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(expired).toHaveBeenCalledTimes(1);
    expect(feedbackState.toast).toBeNull();
  });
  it('the toast’s undo button runs the undo and takes the toast away', () => {
    const el = render(kit.UndoToast);
    const undo = vi.fn();
    showToast('Entry deleted', { undo });
    flushSync();
    [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Undo')!.click();
    expect(undo).toHaveBeenCalledTimes(1);
    expect(feedbackState.toast).toBeNull();
  });
  it.each([
    [true, 1],
    [false, 0],
  ])('an error notice is announced as an alert only while live (%s)', (live, alerts) => {
    const el = render(kit.ErrorNotice, { title: 'Not saved', text: 'Disk full', live });
    expect(el.querySelectorAll('[role="alert"]')).toHaveLength(alerts);
  });
  it('Ctrl+Z undoes a toast that offers an undo and leaves a plain notice standing', () => {
    render(NoticeHost);
    const undo = vi.fn();
    showToast('Error — Disk full');
    const plain = new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, cancelable: true });
    window.dispatchEvent(plain);
    expect(feedbackState.toast?.message).toBe('Error — Disk full');
    expect(plain.defaultPrevented).toBe(false);
    showToast('Entry deleted', { undo });
    const press = new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, cancelable: true });
    window.dispatchEvent(press);
    expect(undo).toHaveBeenCalledTimes(1);
    expect(press.defaultPrevented).toBe(true);
    expect(feedbackState.toast).toBeNull();
  });
  it('holds of the primary action are counted and idempotent', () => {
    const r1 = holdPrimaryAction();
    const r2 = holdPrimaryAction();
    r1();
    r1();
    expect(primaryActionHeld()).toBe(true);
    r2();
    expect(primaryActionHeld()).toBe(false);
  });
  it('the question host renders the shown question and answers it', async () => {
    const el = render(kit.ConfirmDialog);
    const answer = confirmChoice({ title: 'Delete?', message: 'Really', confirmLabel: 'Yes', tone: 'irreversible' });
    flushSync();
    await tick();
    expect(el.textContent).toContain('Really');
    expect(el.textContent).toContain('This cannot be undone.');
    const yes = [...el.querySelectorAll('button')].find((b) => b.textContent?.includes('Yes'))!;
    yes.click();
    expect(await answer).toBe(true);
  });
  it('Ctrl+Enter confirms only questions that are neither destructive nor irreversible; a typed word gates the confirm button', async () => {
    render(kit.ConfirmDialog);
    // A question asked without a tone is a consequence question.
    for (const [tone, confirms] of [[undefined, true], ['consequence', true], ['destructive', false], ['irreversible', false]] as const) {
      const answer = confirmChoice({ title: tone ?? 'no tone', tone });
      flushSync();
      await tick();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
      flushSync();
      if (!confirms) feedbackState.confirm!.oncancel();
      expect(await answer).toBe(confirms);
    }
    const answer = confirmChoice({ title: 'Erase', tone: 'destructive', confirmLabel: 'Erase all', typeToConfirm: 'ERASE' });
    flushSync();
    await tick();
    const erase = () => [...document.querySelectorAll<HTMLButtonElement>('footer button')].find((b) => b.textContent?.includes('Erase all'))!;
    const field = document.querySelector<HTMLInputElement>('[role="alertdialog"] input')!;
    expect(erase().disabled).toBe(true);
    for (const [typed, enabled] of [['ERAS', false], ['erase', false], ['  ERASE ', true]] as const) {
      field.value = typed;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
      expect(erase().disabled).toBe(!enabled);
    }
    erase().click();
    expect(await answer).toBe(true);
  });
  it('the question host shows an asked question’s own answers and resolves with their values; a hidden cancel stays away', async () => {
    render(kit.ConfirmDialog);
    const footer = () => [...document.querySelectorAll<HTMLButtonElement>('footer button')];
    const labels = () => footer().map((b) => b.textContent?.trim());
    const later = askChoice({
      title: 'Update',
      confirm: { label: 'Install', value: 'install' },
      cancel: { label: 'Skip', value: 'skip' },
      answers: [{ label: 'Tonight', value: 'tonight' }],
    });
    flushSync();
    await tick();
    expect(labels()).toEqual(['Skip', 'Tonight', 'Install']);
    footer().find((b) => b.textContent?.trim() === 'Tonight')!.click();
    expect(await later).toBe('tonight');
    const only = askChoice({ title: 'Restart', confirm: { label: 'Restart', value: 1 }, cancel: { label: 'Skip', value: 0, hidden: true } });
    flushSync();
    await tick();
    expect(labels()).toEqual(['Restart']);
    footer()[0].click();
    expect(await only).toBe(1);
    // A question with answers of its own keeps a hidden cancel away too: the recovery questions
    // hide theirs, which stands for one of the answers and must not pass for "decide later".
    const recovery = askChoice({
      title: 'Timer Recovery',
      confirm: { label: 'Continue Until Now', value: 'resume' },
      answers: [{ label: 'Stop at Last Heartbeat', value: 'stopAtHeartbeat' }],
      cancel: { value: 'stopAtHeartbeat', hidden: true },
    });
    flushSync();
    await tick();
    expect(labels()).toEqual(['Stop at Last Heartbeat', 'Continue Until Now']);
    footer()[1].click();
    expect(await recovery).toBe('resume');
  });
  it('a word typed for one question does not carry over to the next', async () => {
    render(kit.ConfirmDialog);
    const erase = () => [...document.querySelectorAll<HTMLButtonElement>('footer button')].find((b) => b.textContent?.includes('Erase'))!;
    void confirmChoice({ title: 'Erase A', tone: 'destructive', confirmLabel: 'Erase', typeToConfirm: 'ERASE' });
    flushSync();
    await tick();
    const field = document.querySelector<HTMLInputElement>('[role="alertdialog"] input')!;
    field.value = 'ERASE';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(erase().disabled).toBe(false);
    void confirmChoice({ title: 'Erase B', tone: 'destructive', confirmLabel: 'Erase', typeToConfirm: 'ERASE' });
    flushSync();
    await tick();
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain('Erase B');
    expect(erase().disabled).toBe(true);
  });
  it('Ctrl+Enter does not pass over the word a question asks to be typed, whatever its tone', async () => {
    render(kit.ConfirmDialog);
    const answer = confirmChoice({ title: 'Move', confirmLabel: 'Move all', typeToConfirm: 'MOVE' });
    flushSync();
    await tick();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    flushSync();
    expect(feedbackState.confirm?.title).toBe('Move');
    feedbackState.confirm!.oncancel();
    expect(await answer).toBe(false);
  });
  it.each([
    ['a consequence question', 'consequence', false, 'Go on'],
    ['a destructive question', 'destructive', false, 'Keep'],
    ['a destructive question without cancel', 'destructive', true, 'Go on'],
  ] as const)('the question host first focuses the safe answer: %s', async (_n, tone, hideCancel, focused) => {
    render(kit.ConfirmDialog);
    void confirmChoice({ title: 'Q', tone, hideCancel, confirmLabel: 'Go on', cancelLabel: 'Keep' });
    flushSync();
    await tick();
    await tick();
    expect(document.activeElement?.textContent?.trim()).toBe(focused);
  });
  it('an inline question cancels on Escape and confirms on Ctrl+Enter only while it is free to', async () => {
    for (const [state, confirms] of [[{}, 1], [{ busy: true }, 0], [{ disabled: true }, 0]] as const) {
      const onconfirm = vi.fn();
      const oncancel = vi.fn();
      const el = render(kit.InlineConfirm, { confirmLabel: 'Remove', onconfirm, oncancel, ...state });
      const box = el.querySelector('[role="group"]')!;
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      expect(onconfirm, JSON.stringify(state)).toHaveBeenCalledTimes(confirms);
      expect(oncancel).toHaveBeenCalledTimes(1);
      unmountAll();
    }
  });
  it('outside text is rendered as text, never as HTML', async () => {
    const el = render(kit.ConfirmDialog);
    confirmChoice({ title: 'T', message: '<img src=x onerror=alert(1)><b>bold</b>' });
    flushSync();
    await tick();
    expect(el.querySelector('img')).toBeNull();
    expect(el.textContent).toContain('<b>bold</b>');
  });
});

describe('frames', () => {
  it('a steps card marks each step done, next or open and shows the next action as primary', () => {
    const steps = ['a', 'b', 'c'].map((id, i) => ({ id, title: id.toUpperCase(), done: i === 0, action: { label: `Do ${id}`, onclick: () => {} } }));
    const el = render(StepsCard, { title: 'Start', steps });
    expect([...el.querySelectorAll('.state')].map((s) => s.textContent)).toEqual(['Done', 'Next', 'Open']);
    expect(el.querySelector('[data-step="a"] .ok')?.textContent).toBe('✓ Done');
    expect(['b', 'c'].map((id) => el.querySelector(`[data-step="${id}"] button`)?.classList.contains('zv-btn-primary'))).toEqual([true, false]);
  });
  it('the pager reads "0 of 0" and cannot move without pages', () => {
    const el = render(kit.PageHeader, { title: 'T', pager: { index: 1, total: 0, onprev() {}, onnext() {} } });
    expect(el.textContent).toContain('0 of 0');
    const buttons = [...el.querySelectorAll('button')];
    expect(buttons.every((b) => b.disabled)).toBe(true);
  });
  it.each<[string, boolean, () => HTMLElement]>([
    ['a disclosure', true, () => render(kit.Disclosure, { summary: 'More', open: true, children: text('body') })],
    ['a disclosure', false, () => render(kit.Disclosure, { summary: 'More', open: false, children: text('body') })],
    ...[true, false].map((open) => ["the head of the panel's running timers", open, () => render(RunningList, { timers: [timer('E1'), timer('E2')], now: Date.now(), open, ontoggle() {} })] as [string, boolean, () => HTMLElement]),
  ])('%s names the content it controls only while that content is shown (open: %s)', (_, open, mountIt) => {
    const el = mountIt();
    const head = el.querySelector('[aria-expanded]')!;
    expect(head.getAttribute('aria-expanded')).toBe(String(open));
    const controls = head.getAttribute('aria-controls');
    if (open) expect(document.getElementById(controls ?? '')).not.toBeNull();
    else expect(controls).toBeNull();
  });
  it('sidebar items show badges with their accessible label', () => {
    const el = render(kit.SidebarItem, { label: 'Entries', badge: 150 });
    expect(el.textContent).toContain('99+');
    expect(el.querySelector('[aria-label]')!.getAttribute('aria-label')).toBe('Entries, 99+');
  });
  it.each([
    [{ label: 'Settings', error: true, errorLabel: 'Error' }, 'Settings, Error'],
    [{ label: 'Entries', badge: 3, error: true, errorLabel: 'Error' }, 'Entries, 3, Error'],
    [{ label: 'Entries', badge: 3, alert: true }, 'Entries, 3'],
  ])('a sidebar item with an error dot says so in its accessible label (%o)', (props, name) => {
    const el = render(kit.SidebarItem, props);
    expect(el.querySelector('[aria-label]')!.getAttribute('aria-label')).toBe(name);
  });
  it('a locked sidebar ignores the shortcut and disables its toggle', () => {
    const oncollapsedchange = vi.fn();
    const el = render(kit.Sidebar, { toggleLocked: 'Locked', oncollapsedchange, os: 'linux' });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '\\', code: 'Backslash', ctrlKey: true }));
    expect(oncollapsedchange).not.toHaveBeenCalled();
    expect(el.querySelector('button.toggle')!.hasAttribute('disabled')).toBe(true);
    const el2 = render(kit.Sidebar, { oncollapsedchange, os: 'linux' });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '\\', code: 'Backslash', ctrlKey: true, altKey: true }));
    expect(oncollapsedchange).not.toHaveBeenCalled();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '\\', code: 'Backslash', ctrlKey: true }));
    expect(oncollapsedchange).toHaveBeenCalledWith(true);
    flushSync();
    expect(el2.querySelector('nav')!.classList.contains('collapsed')).toBe(true);
  });
});

type Answered = { resolve: (items: PaletteItem[]) => void; reject: (error: unknown) => void };

describe('command palette', () => {
  const proposal = (id: string) => ({ id, title: `Book ${id}`, app: 'rure', facts: [] });

  async function typeInPalette(props: Record<string, unknown>, text = 'book two hours on the website') {
    render(CommandPalette, { open: true, label: 'Search', id: 'pal', ...props });
    await settle();
    const search = document.querySelector<HTMLInputElement>('#pal input.search')!;
    search.value = text;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    const key = async (name: string) => {
      search.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
      await settle();
    };
    return key;
  }

  const press = async (init: KeyboardEventInit) => {
    (document.querySelector('#pal input.search') ?? window).dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    await settle();
  };
  const confirming = () => document.querySelector('#pal section.confirm h3')?.textContent ?? null;

  it('a request in words is run only once confirmed: Escape goes back to the list, Ctrl+Enter there runs nothing', async () => {
    // The test document has no CSS.escape; going back highlights the request row through it.
    vi.stubGlobal('CSS', { escape: (text: string) => text });
    onTestFinished(() => {
      vi.unstubAllGlobals();
    });
    const run = vi.fn();
    const key = await typeInPalette({ providers: [], intent: { availability: { state: 'ready' }, resolve: async () => [proposal('a')], run } });
    await key('Enter');
    expect(confirming()).toBe('Book a');
    await press({ key: 'Escape' });
    expect(confirming()).toBeNull();
    expect(document.querySelector('#pal')).not.toBeNull();
    await press({ key: 'Enter', ctrlKey: true });
    expect(run).not.toHaveBeenCalled();
    await key('Enter');
    await press({ key: 'Enter', ctrlKey: true });
    expect(run.mock.calls).toEqual([[proposal('a')]]);
    expect(document.querySelector('#pal')).toBeNull();
  });

  // Two projects of one name at two clients are offered by name, and a parameter named like a
  // date fact ("day") is listed beside it: the proposal is still shown whole.
  it('shows a proposal whose options share a value and whose facts share an id', async () => {
    const sameNames = {
      id: 'rure.quickTrack:0',
      title: 'Start timer',
      app: 'rure',
      facts: [
        {
          id: 'projectName', label: 'Project', value: 'Website · Acme', assumed: true,
          choice: { options: [{ value: 'Website', label: 'Website · Acme' }, { value: 'Website', label: 'Website · Beta' }], value: 'Website', note: null },
        },
        { id: 'day', label: 'Day', value: 'Thu, 2026-03-12', assumed: false },
        { id: 'day', label: 'Day', value: 'review', assumed: false },
      ],
    };
    const key = await typeInPalette({
      providers: [],
      intent: { availability: { state: 'ready' }, resolve: async () => [sameNames], run: () => {}, choose: (p: unknown) => p },
    });
    await key('Enter');
    expect(confirming()).toBe('Start timer');
    const shown = [...document.querySelectorAll('#pal section.confirm dd')].map((dd) => dd.textContent?.trim());
    expect(shown.slice(1)).toEqual(['Thu, 2026-03-12', 'review']);
    expect([...document.querySelectorAll('#pal section.confirm option')].map((o) => o.textContent)).toEqual([
      'Website · Acme',
      'Website · Beta',
    ]);
  });

  // A project named right to left, or with an override left open, stays in its place in the row.
  it('a choice row sets each fact apart from the next', async () => {
    const factsOf = (project: string) => [
      { id: 'projectName', label: 'Project', value: project, assumed: false },
      { id: 'duration', label: 'Duration', value: '2:00', assumed: false },
    ];
    const proposals = [
      { ...proposal('a'), facts: factsOf('אתר') },
      { ...proposal('b'), facts: factsOf('evil\u202E') },
      { ...proposal('c'), facts: factsOf('Website') },
    ];
    const key = await typeInPalette({ providers: [], intent: { availability: { state: 'ready' }, resolve: async () => proposals, run: () => {} } });
    await key('Enter');
    // The facts follow the row's kind ("Action in rure") after its first separator.
    const facts = [...document.querySelectorAll('#pal .row[data-item] .row-meta')].map((m) => m.textContent!.replace(/^[^·]*·\s*/, ''));
    expect(facts).toEqual(['\u2068אתר\u2069 · 2:00', '\u2068evil\u202E\u2069 · 2:00', 'Website · 2:00']);
  });

  it('a request in words that needs consent first asks nothing', async () => {
    const resolve = vi.fn(async () => [proposal('a')]);
    const key = await typeInPalette({ providers: [], intent: { availability: { state: 'needsConsent', host: 'example.invalid' }, resolve, run: () => {} } });
    await key('Enter');
    expect(resolve).not.toHaveBeenCalled();
    expect(document.querySelector('#pal')).not.toBeNull();
  });

  it('Enter runs the highlighted item after closing the palette; Ctrl+Enter does not run it', async () => {
    const run = vi.fn(() => expect(document.querySelector('#pal')).toBeNull());
    const pages: PaletteProvider = { id: 'pages', label: 'Pages', kind: 'page', load: () => [{ id: 'x', title: 'Website', run }] };
    await typeInPalette({ providers: [pages] }, 'web');
    await press({ key: 'Enter', ctrlKey: true });
    expect(run).not.toHaveBeenCalled();
    await press({ key: 'Enter' });
    expect(run).toHaveBeenCalledTimes(1);
    expect(document.querySelector('#pal')).toBeNull();
  });

  // A provider that answers again (contacts refreshed, a search answered late) while the user picks
  // among the proposals: Enter takes the one the user moved to.
  it('keeps the highlighted proposal while the list behind it is updated', async () => {
    let answerAgain!: (items: PaletteItem[]) => void;
    const provider: PaletteProvider = {
      id: 'contacts',
      label: 'Contacts',
      kind: 'content',
      load: () => [{ id: 'c1', title: 'Anna' }],
      reload: () => new Promise((resolve) => (answerAgain = resolve)),
    };
    const run = vi.fn();
    const key = await typeInPalette({
      providers: [provider],
      intent: { availability: { state: 'ready' }, resolve: async () => ['a', 'b', 'c'].map(proposal), run },
    });
    await key('Enter');
    const chosen = () => document.querySelector('#pal [role="option"][aria-selected="true"]')?.getAttribute('data-item');
    expect(chosen()).toBe('a');
    await key('ArrowDown');
    expect(chosen()).toBe('b');
    answerAgain([{ id: 'c1', title: 'Anna' }]);
    await settle();
    expect(chosen()).toBe('b');
    await key('Enter');
    expect(document.querySelector('#pal section.confirm h3')?.textContent).toBe('Book b');
  });

  // The first items of a slow source arrive after the hits it found for the text typed meanwhile:
  // the hits stay behind them.
  it('keeps what a source found for the typed text when its first items arrive later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    let answerFirst!: (items: PaletteItem[]) => void;
    const provider: PaletteProvider = {
      id: 'contacts',
      label: 'Contacts',
      kind: 'content',
      load: () => new Promise((resolve) => (answerFirst = resolve)),
      query: async (text) => (text === 'anna' ? [{ id: 'c2', title: 'Berger', meta: 'found by name' }] : []),
    };
    render(CommandPalette, { open: true, label: 'Search', id: 'pal', providers: [provider] });
    await settle();
    const search = document.querySelector<HTMLInputElement>('#pal input.search')!;
    search.value = 'anna';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    vi.advanceTimersByTime(120);
    await settle();
    const shown = () => [...document.querySelectorAll('#pal [role="option"]')].map((o) => o.getAttribute('data-item'));
    expect(shown()).toEqual(['c2']);
    answerFirst([{ id: 'c1', title: 'Anna' }]);
    await settle();
    expect(shown()).toEqual(['c1', 'c2']);
  });

  // Another app names its actions and facts: two of one name are still two rows and two buttons.
  it('previews facts and actions of the same name side by side', async () => {
    const chat = vi.fn();
    const item: PaletteItem = {
      id: 'c1',
      title: 'Anna',
      preview: {
        kind: 'Contact',
        facts: [{ label: 'Status', value: 'away' }, { label: 'Status', value: 'busy' }],
        actions: [{ label: 'Contact', run: () => undefined }, { label: 'Contact', run: chat }],
      },
    };
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const provider: PaletteProvider = { id: 'contacts', label: 'Contacts', kind: 'content', load: () => [], query: async () => [item] };
    await typeInPalette({ providers: [provider] }, 'anna');
    vi.advanceTimersByTime(120);
    await settle();
    expect([...document.querySelectorAll('#pal .preview dd')].map((d) => d.textContent)).toEqual(['away', 'busy']);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('#pal .preview .actions button')];
    expect(buttons.map((b) => b.textContent?.trim())).toEqual(['Contact', 'Contact']);
    buttons[1].click();
    await settle();
    expect(chat).toHaveBeenCalledOnce();
  });

  // Enter right after typing a meeting's name must not create a project of that name: the
  // fallbacks wait until the remote search for the text has answered, found nothing or failed.
  it.each([
    ['finds a hit', (answer: Answered) => answer.resolve([{ id: 'm1', title: 'Sprint review' }]), ['m1']],
    ['fails', (answer: Answered) => answer.reject(new Error('no suite')), ['fallback:x']],
  ])('offers the fallbacks only once the remote search for the text answered: it %s', async (_n, answer, after) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    let pending!: Answered;
    const provider: PaletteProvider = {
      id: 'meetings',
      label: 'Meetings',
      kind: 'content',
      load: () => [],
      query: () => new Promise((resolve, reject) => (pending = { resolve, reject })),
    };
    const create = vi.fn();
    const fallback = (text: string) => [{ id: 'fallback:x', title: `Create ${text}`, run: create }];
    render(CommandPalette, { open: true, label: 'Search', id: 'pal', providers: [provider], fallback });
    await settle();
    const search = document.querySelector<HTMLInputElement>('#pal input.search')!;
    search.value = 'sprint';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    const shown = () => [...document.querySelectorAll('#pal [role="option"]')].map((o) => o.getAttribute('data-item'));
    expect(shown()).toEqual([]);
    vi.advanceTimersByTime(120);
    await settle();
    expect(shown()).toEqual([]);
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle();
    expect(create).not.toHaveBeenCalled();
    answer(pending);
    await settle();
    expect(shown()).toEqual(after);
  });
});

describe('webhook editor', () => {
  const events = [
    { id: 'entry_created', label: 'Entry created' },
    { id: 'entry_updated', label: 'Entry updated' },
    { id: 'client_created', label: 'Client created' },
  ];
  const delivery = (id: string, payload: string) => ({ id, time: id, event: 'entry_created', status: '200', tone: 'neutral' as const, detail: '', response: `ok ${id}`, payload });
  const draft = { name: 'Hook', url: 'https://x.test', events: ['client_created'], secret: '', active: true, retryAttempts: 3, timeoutMs: 30_000 };

  it('shows the timeout in seconds, stores milliseconds, keeps the events in their offered order and marks a stored secret for removal', () => {
    const changes: (typeof draft & { removeSecret?: boolean })[] = [];
    const el = render(WebhookEditor, { draft, events, isNew: false, hasStoredSecret: true, onchange: (d: typeof draft) => changes.push(d) });
    el.querySelector<HTMLButtonElement>('button[aria-label="More options"]')!.click();
    flushSync();
    const timeout = el.querySelector<HTMLInputElement>('input[aria-label="Timeout"]')!;
    expect(timeout.value).toBe('30');
    timeout.value = '45';
    timeout.dispatchEvent(new Event('input', { bubbles: true }));
    timeout.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    expect(changes.at(-1)!.timeoutMs).toBe(45_000);
    const box = (label: string) => [...el.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].find((b) => b.closest('label')?.textContent?.includes(label))!;
    box('Entry created').click();
    flushSync();
    expect(changes.at(-1)!.events).toEqual(['entry_created', 'client_created']);
    expect(el.textContent).not.toContain('removed when saved');
    [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Remove')!.click();
    flushSync();
    expect(changes.at(-1)).toMatchObject({ removeSecret: true, secret: '' });
    expect(el.textContent).toContain('removed when saved');
  });
  it('shows the newest delivery until a row is chosen by click or keyboard', () => {
    const resent: string[] = [];
    const el = render(WebhookEditor, {
      draft, events, isNew: false, hasStoredSecret: false, onresend: (id: string) => resent.push(id),
      deliveries: [delivery('new', '{"n":1}'), delivery('old', '{"n":0}')],
    });
    const rows = el.querySelectorAll<HTMLElement>('tbody tr');
    // The shown row is marked as the current one; a plain table's rows take no selected state.
    const shown = () => [
      ...[...el.querySelectorAll('pre')].map((p) => p.textContent),
      [...rows].map((r) => [r.getAttribute('aria-current'), r.getAttribute('aria-selected')]),
    ];
    expect(shown()).toEqual(['{"n":1}', 'ok new', [['true', null], [null, null]]]);
    rows[1].dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    flushSync();
    expect(shown()).toEqual(['{"n":0}', 'ok old', [[null, null], ['true', null]]]);
    rows[0].click();
    flushSync();
    expect(shown()).toEqual(['{"n":1}', 'ok new', [['true', null], [null, null]]]);
    [...el.querySelectorAll('button')].find((b) => b.textContent?.includes('Resend'))!.click();
    expect(resent).toEqual(['new']);
  });
  it('shows a payload and a response with markup as text and keeps the secret field a password field', () => {
    const markup = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    const el = render(WebhookEditor, {
      draft, events, isNew: false, hasStoredSecret: true,
      deliveries: [{ ...delivery('new', `{"name":"${markup}"}`), response: markup }],
    });
    expect([...el.querySelectorAll('pre')].map((p) => p.textContent)).toEqual([`{"name":"${markup}"}`, markup]);
    expect(el.querySelectorAll('pre img, pre script').length).toBe(0);
    const secret = el.querySelector<HTMLInputElement>('#webhook-secret')!;
    expect([secret.type, secret.value, secret.placeholder]).toEqual(['password', '', 'stored']);
  });
});

describe('settings search', () => {
  it('points the search field at its result list and at the result the arrow keys reach', () => {
    const index = ['Backup', 'Backup folder', 'Feedback'].map((label, i) => ({ label, paneId: `p${i}`, paneLabel: 'Data' }));
    const el = render(kit.SettingsFrame, { groups: [{ panes: [{ id: 'p0', label: 'Data' }] }], active: 'p0', index, query: 'back' });
    const field = el.querySelector<HTMLInputElement>('input[type="search"]')!;
    const list = el.querySelector<HTMLElement>('[role="listbox"]')!;
    // The reached result is the one a screen reader reads while focus stays in the field.
    const reached = () => {
      const chosen = [...list.querySelectorAll<HTMLElement>('[role="option"][aria-selected="true"]')];
      return [field.getAttribute('aria-activedescendant') === chosen[0]?.id && chosen[0]?.id ? chosen[0].textContent : null, chosen.length];
    };
    expect([field.getAttribute('role'), field.getAttribute('aria-expanded'), field.getAttribute('aria-controls')]).toEqual(['combobox', 'true', list.id]);
    expect(list.id).not.toBe('');
    expect(reached()).toEqual(['BackupData', 1]);
    for (const [key, expected] of [['ArrowDown', 'Backup folderData'], ['ArrowDown', 'FeedbackData'], ['ArrowDown', 'BackupData'], ['ArrowUp', 'FeedbackData']]) {
      field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      flushSync();
      expect(reached(), key).toEqual([expected, 1]);
    }
  });

  it.each([
    ['en', 'back', '3 results'],
    ['en', 'feed', '1 result'],
    ['de', 'feed', '1 Treffer'],
  ] as const)('in %s counts the results of %j as %j', (lang, query, count) => {
    resetTextsForTests(lang);
    const index = ['Backup', 'Backup folder', 'Feedback'].map((label, i) => ({ label, paneId: `p${i}`, paneLabel: 'Data' }));
    const el = render(kit.SettingsFrame, { groups: [{ panes: [{ id: 'p0', label: 'Data' }] }], active: 'p0', index, query });
    expect(el.querySelector('[aria-live="polite"]')?.textContent).toBe(count);
  });

  it('marks the result Tab reached, and moves the focus along with the arrows from there', () => {
    const index = ['Backup', 'Backup folder', 'Feedback'].map((label, i) => ({ label, paneId: `p${i}`, paneLabel: 'Data' }));
    const el = render(kit.SettingsFrame, { groups: [{ panes: [{ id: 'p0', label: 'Data' }] }], active: 'p0', index, query: 'back' });
    const options = () => [...el.querySelectorAll<HTMLElement>('[role="option"]')];
    // Enter and a click open the focused result: it has to be the one marked.
    const state = () => [options().findIndex((o) => o === document.activeElement), options().findIndex((o) => o.getAttribute('aria-selected') === 'true')];
    options()[2].focus();
    flushSync();
    expect(state()).toEqual([2, 2]);
    for (const [key, expected] of [['ArrowDown', 0], ['ArrowDown', 1], ['ArrowUp', 0]] as const) {
      (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      flushSync();
      expect(state(), key).toEqual([expected, expected]);
    }
  });

  it("leaves the arrow keys of a pane's own controls to them while results show", () => {
    const index = ['Backup', 'Backup folder'].map((label, i) => ({ label, paneId: `p${i}`, paneLabel: 'Data' }));
    const children = createRawSnippet(() => ({ render: () => '<div><input type="number" class="kept" value="3"></div>' }));
    const el = render(kit.SettingsFrame, { groups: [{ panes: [{ id: 'p0', label: 'Data' }] }], active: 'p0', index, query: 'back', children });
    const field = el.querySelector<HTMLInputElement>('input[type="search"]')!;
    const before = field.getAttribute('aria-activedescendant');
    const number = el.querySelector<HTMLInputElement>('input.kept')!;
    for (const key of ['ArrowDown', 'ArrowUp']) {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      number.dispatchEvent(event);
      flushSync();
      expect(event.defaultPrevented, key).toBe(false);
    }
    expect(field.getAttribute('aria-activedescendant')).toBe(before);
  });

  it('opens the result the arrows reached with Enter, and Escape clears a search before it goes back', () => {
    const index = ['Backup', 'Backup folder'].map((label, i) => ({ label, paneId: `p${i}`, paneLabel: 'Data' }));
    const picked: string[] = [];
    let back = 0;
    const frame = (query: string) =>
      render(kit.SettingsFrame, {
        groups: [{ panes: [{ id: 'p0', label: 'Data' }] }], active: 'p0', index, query,
        onselect: (id: string) => picked.push(id), onback: () => (back += 1),
      }).querySelector<HTMLInputElement>('input[type="search"]')!;
    const press = (el: HTMLElement, key: string, keyCode = 0) => {
      el.dispatchEvent(new KeyboardEvent('keydown', { key, keyCode, bubbles: true, cancelable: true }));
      flushSync();
    };
    const field = frame('back');
    press(field, 'ArrowDown');
    press(field, 'Enter');
    expect(picked).toEqual(['p1']);
    expect(field.value).toBe('');
    // Typing on starts again at the first result.
    const typed = frame('back');
    press(typed, 'ArrowDown');
    typed.value = 'backup';
    typed.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    press(typed, 'Enter');
    expect(picked).toEqual(['p1', 'p0']);

    const other = frame('back');
    // The Escape that cancels an input method's composition (key code 229) is the input method's.
    press(other, 'Escape', 229);
    expect([other.value, back]).toEqual(['back', 0]);
    press(other, 'Escape');
    expect([other.value, back]).toEqual(['', 0]);
    press(other, 'Escape', 229);
    expect(back).toBe(0);
    press(other, 'Escape');
    expect(back).toBe(1);
  });

  it('leaves the field a plain search while no results show', () => {
    const el = render(kit.SettingsFrame, { groups: [{ panes: [{ id: 'p0', label: 'Data' }] }], active: 'p0', index: [], query: '' });
    const field = el.querySelector<HTMLInputElement>('input[type="search"]')!;
    expect(['role', 'aria-controls', 'aria-activedescendant'].map((a) => field.getAttribute(a))).toEqual([null, null, null]);
  });
});

describe('app glyph', () => {
  it('draws the knocked-out rure mark with unique mask ids per instance', () => {
    const a = render(AppGlyph, { app: 'rure', motion: 'idle' });
    const b = render(AppGlyph, { app: 'rure', motion: 'ringing' });
    const ma = a.querySelector('mask')!.id;
    const mb = b.querySelector('mask')!.id;
    expect(ma).not.toBe(mb);
    expect(ma).toMatch(/-knockout$/);
    expect(a.querySelector('circle.tk')!.getAttribute('mask')).toBe(`url(#${ma})`);
    expect(b.querySelector('svg')!.getAttribute('data-motion')).toBe('none');
    expect(a.querySelector('svg')!.getAttribute('aria-hidden')).toBe('true');
  });
  it('only zar connecting draws two dots through the goo filter', () => {
    const z = render(AppGlyph, { app: 'zar', motion: 'connecting', label: 'Zar' });
    expect(z.querySelectorAll('circle.h1, circle.h2').length).toBe(2);
    expect(z.querySelector('filter')!.id).toMatch(/-goo$/);
    expect(z.querySelector('svg')!.getAttribute('role')).toBe('img');
    const off = render(AppGlyph, { app: 'zar', motion: 'off', dot: 'ink' });
    expect(off.querySelector('circle.pt')!.classList.contains('fill-meta')).toBe(true);
    expect(off.querySelector('filter')).toBeNull();
  });
});


describe('ticking text', () => {
  it('draws the text in a box of its own over its shape, and puts a new text node in place of the old one when it changes', () => {
    const span = document.createElement('span');
    const action = kit.tickingText(span, '9:59:59');
    const box = span.firstElementChild as HTMLElement;
    const textOf = () => box.firstElementChild!.firstChild;
    const first = textOf();
    expect(span.textContent).toBe('9:59:59');
    expect(span.classList.contains('zv-ticking')).toBe(true);
    expect(box.className).toBe('zv-ticking-box');
    expect(span.dataset.shape).toBe('0:00:00');
    action.update('9:59:59');
    expect(textOf()).toBe(first);
    action.update('10:00:00');
    expect(span.textContent).toBe('10:00:00');
    expect(textOf()).not.toBe(first);
    expect(span.firstElementChild).toBe(box);
    expect(span.dataset.shape).toBe('00:00:00');
  });

  it('lays out what waits before it changes, so that two running times changing together are laid out each in its own box', () => {
    const spans = [document.createElement('span'), document.createElement('span')];
    document.body.append(...spans);
    const actions = spans.map((span) => kit.tickingText(span, '0:00:01'));
    // What the page shows each time its layout is brought up to date.
    const laidOut: string[][] = [];
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(() => {
      laidOut.push(spans.map((s) => s.textContent ?? ''));
      return new DOMRect();
    });
    actions[0].update('0:00:02');
    actions[1].update('0:00:02');
    // The same text again changes nothing, and lays out nothing.
    actions[1].update('0:00:02');
    // The first change is laid out before the second is made.
    expect(laidOut).toEqual([
      ['0:00:01', '0:00:01'],
      ['0:00:02', '0:00:01'],
    ]);
    vi.restoreAllMocks();
  });
});

describe('waiting for the clock tick', () => {
  // The clock starts on a whole second: its ticks fall at 1005, 2005, ... ms.
  const start = Date.UTC(2026, 0, 1, 10);
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
    vi.setSystemTime(start);
  });
  afterEach(() => vi.useRealTimers());
  const at = () => Date.now() - start;

  it('runs what waits for the same tick in one task, whenever in the second it began to wait', () => {
    const ran: [string, number][] = [];
    kit.atTick(() => ran.push(['clock', at()]));
    vi.advanceTimersByTime(300);
    kit.atTick(() => ran.push(['glyph', at()]));
    vi.advanceTimersByTime(702);
    // A wait begun once the whole second has passed waits for the tick after the next one.
    kit.atTick(() => ran.push(['late', at()]));
    expect(vi.getTimerCount()).toBe(1);
    // The next timer alone: both that wait for 1005 ms run in it.
    vi.advanceTimersToNextTimer();
    expect(ran).toEqual([
      ['clock', 1005],
      ['glyph', 1005],
    ]);
    vi.advanceTimersToNextTimer();
    expect(ran.slice(2)).toEqual([['late', 2005]]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('runs the others of a tick and goes on ticking when one of them fails, and reports the failure', () => {
    const reported: (() => void)[] = [];
    vi.spyOn(globalThis, 'queueMicrotask').mockImplementation((fn) => void reported.push(fn));
    const ran: string[] = [];
    kit.atTick(() => {
      throw new Error('broken view');
    });
    kit.atTick(() => {
      ran.push('clock');
      kit.atTick(() => ran.push('next clock'));
    });
    vi.advanceTimersByTime(2005);
    vi.restoreAllMocks();
    expect(ran).toEqual(['clock', 'next clock']);
    expect(reported).toHaveLength(1);
    expect(reported[0]).toThrow('broken view');
  });

  it('leaves out a wait of the tick that an earlier run of the same tick cancelled', () => {
    const ran: string[] = [];
    let cancelGlyph = () => {};
    kit.atTick(() => {
      ran.push('clock');
      cancelGlyph();
    });
    cancelGlyph = kit.atTick(() => ran.push('glyph'));
    kit.atTick(() => ran.push('label'));
    vi.advanceTimersByTime(3000);
    expect(ran).toEqual(['clock', 'label']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
    ['set back a minute', -60_000],
  ])('runs a longer wait in time beside a clock that ticks on when the clock is %s', (_, jump) => {
    const ran: string[] = [];
    let stop = () => {};
    const clock = () => {
      ran.push('clock');
      stop = kit.atTick(clock);
    };
    stop = kit.atTick(clock);
    kit.atTick(() => ran.push('glyph'), 5000);
    const cancelled = kit.atTick(() => ran.push('cancelled'), 5000);
    vi.advanceTimersByTime(2000);
    vi.setSystemTime(Date.now() + jump);
    // A wait begun after the jump, then one cancelled that began before it.
    kit.atTick(() => ran.push('after'));
    cancelled();
    // Counted by the timers' own time, which the clock's jump leaves alone.
    let waited = 0;
    while (!(ran.includes('glyph') && ran.includes('after')) && waited < 20_000) {
      vi.advanceTimersByTime(100);
      waited += 100;
    }
    // At most the whole wait again (the clock's jump leaves no telling how much of it had passed).
    expect(waited).toBeLessThanOrEqual(7000);
    expect(ran).toContain('after');
    expect(ran).not.toContain('cancelled');
    // The clock went on ticking, once a second.
    const ticks = ran.filter((r) => r === 'clock').length;
    vi.advanceTimersByTime(3000);
    stop();
    expect(ran.filter((r) => r === 'clock').length - ticks).toBe(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('waits for the first tick after a delay, runs a function that waits twice twice, and forgets a cancelled wait', () => {
    const ran: [string, number][] = [];
    vi.advanceTimersByTime(200);
    const note = (name: string) => () => ran.push([name, at()]);
    kit.atTick(note('after 1.5 s'), 1500);
    kit.atTick(note('after 0.7 s'), 700);
    const twice = note('twice');
    kit.atTick(twice);
    kit.atTick(twice);
    const cancel = kit.atTick(note('cancelled'));
    cancel();
    cancel();
    vi.advanceTimersByTime(3000);
    expect(ran).toEqual([
      ['after 0.7 s', 1005],
      ['twice', 1005],
      ['twice', 1005],
      ['after 1.5 s', 2005],
    ]);
    // The last wait cancelled leaves no timer behind; a wait from within a run waits for the next tick.
    const again = kit.atTick(note('never'));
    expect(vi.getTimerCount()).toBe(1);
    again();
    expect(vi.getTimerCount()).toBe(0);
    const chained = () => {
      ran.push(['chained', at()]);
      if (ran.length < 6) kit.atTick(chained);
    };
    kit.atTick(chained);
    vi.advanceTimersByTime(2000);
    expect(ran.slice(4)).toEqual([
      ['chained', 4005],
      ['chained', 5005],
    ]);
  });
});
