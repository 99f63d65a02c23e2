// The amount field inside a form that keeps what it hands on, as the client sheet and page do: the
// form's value follows every readable amount typed, and the field is given that value back.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import AmountField from '../../src/kit/controls/AmountField.svelte';
import { resetTextsForTests } from '../../src/core/texts.svelte';
import { pushLayer } from '../../src/kit/layers/stack.svelte';
import { cleanUpMounted, mountForTest } from './helpers';

const form = $state({ rate: 0 as number | null, handed: [] as number[], invalid: false });

function renderRate(rate: number, emptyValue?: number) {
  form.rate = rate;
  form.handed = [];
  form.invalid = false;
  const target = document.createElement('div');
  document.body.appendChild(target);
  mountForTest(AmountField, {
    target,
    props: {
      get value() {
        return form.rate;
      },
      get invalid() {
        return form.invalid;
      },
      set invalid(v: boolean) {
        form.invalid = v;
      },
      ...(emptyValue === undefined ? {} : { emptyValue }),
      onchange: (v: number) => {
        form.handed.push(v);
        form.rate = Math.max(0, v);
      },
    },
  });
  flushSync();
  const input = target.querySelector('input')!;
  return {
    input,
    type(text: string) {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    },
    leave() {
      input.dispatchEvent(new FocusEvent('blur'));
      flushSync();
    },
  };
}

beforeEach(() => resetTextsForTests('de'));
afterEach(cleanUpMounted);

describe('an amount field emptied while typing', () => {
  it.each([
    ['a new client with no rate', 0, ['8', '85', '8', ''], 0, '0,00'],
    ['a client billed 85', 85, ['85,0', '85,', '85', '8', ''], 85, '85,00'],
  ] as const)('in %s goes back to the amount it had before the typing', (_, start, typed, kept, shown) => {
    const field = renderRate(start);
    for (const t of typed) field.type(t);
    field.leave();
    expect(field.input.value).toBe(shown);
    expect(form.rate).toBe(kept);
    expect(form.handed.at(-1)).toBe(kept);
  });

  it('goes back to the amount before the typing after a detour through unreadable text', () => {
    const field = renderRate(0);
    field.type('8');
    field.type('8x');
    field.leave();
    expect(field.input.getAttribute('aria-invalid')).toBe('true');
    field.type('');
    field.leave();
    expect(form.rate).toBe(0);
    expect(field.input.value).toBe('0,00');
  });

  it('hands on the form\'s fallback where the form gives one', () => {
    const field = renderRate(85, 0);
    for (const t of ['85', '8', '']) field.type(t);
    field.leave();
    expect(form.rate).toBe(0);
    expect(form.handed.at(-1)).toBe(0);
    expect(field.input.value).toBe('0,00');
  });

  it('keeps an amount typed, left and then typed again from that amount', () => {
    const field = renderRate(0);
    field.type('8');
    field.leave();
    expect(form.rate).toBe(8);
    field.type('');
    field.leave();
    expect(form.rate).toBe(8);
    expect(field.input.value).toBe('8,00');
  });
});

describe('an amount field after the form put its stored amount back', () => {
  // A discard of the page's changes sets the form's amount back and clears the field's mark; the
  // amount typed before it, typed again, is a change again.
  it.each([
    ['after text it could not read', ['12', '12x']],
    ['after a readable amount', ['12']],
  ] as const)('hands on the same amount typed again %s', (_, first) => {
    const field = renderRate(10);
    for (const t of first) field.type(t);
    field.leave();
    form.rate = 10;
    form.invalid = false;
    flushSync();
    expect(field.input.value).toBe('10,00');
    field.type('12');
    field.leave();
    expect(form.rate).toBe(12);
    expect(field.input.value).toBe('12,00');
  });
});

describe('an amount field being typed in when Ctrl+Enter saves the sheet it is in', () => {
  it.each([
    ['text it cannot read', 50, ['12', '12.3', '12.34'], 12, true],
    ['an emptied field', 150, ['15', '1', ''], 150, false],
    ['a readable amount', 50, ['7', '75', '75,5'], 75.5, false],
  ] as const)('with %s lets the sheet see what leaving the field would keep', (_, start, typed, rate, invalid) => {
    const field = renderRate(start);
    let seen: { rate: number | null; invalid: boolean } | null = null;
    const remove = pushLayer({
      kind: 'sheet',
      element: () => document.body,
      onEscape() {},
      onPrimary: () => (seen = { rate: form.rate, invalid: form.invalid }),
    });
    for (const t of typed) field.type(t);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }));
    flushSync();
    remove();
    expect(seen).toEqual({ rate, invalid });
  });
});

describe('an amount field the user only passes through', () => {
  // A stored amount with more decimals than the field shows (one another app wrote) is shown
  // rounded; Tab or Enter through the field without typing must not save the rounded figure.
  it.each([
    ['left', 12.3456789, '12,345679'],
    ['left', 85.5555555, '85,555556'],
    ['confirmed with Enter', 12.3456789, '12,345679'],
  ] as const)('%s keeps the stored %s it shows as %s', (how, stored, shown) => {
    const field = renderRate(stored);
    if (how === 'left') {
      field.leave();
    } else {
      field.input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      flushSync();
    }
    expect([field.input.value, form.rate, form.handed]).toEqual([shown, stored, []]);
  });

  it('hands on the shown figure once it is typed', () => {
    const field = renderRate(12.3456789);
    field.type('12,35');
    field.leave();
    expect([form.rate, form.handed]).toEqual([12.35, [12.35]]);
  });

  it('shows the decimals of a stored amount that has more than two', () => {
    expect(renderRate(12.345).input.value).toBe('12,345');
  });
});

describe('an amount typed with more decimals than the field shows at rest', () => {
  // The figure left in the field is the one the form keeps: "0,00" over a kept 0.001 would hide a
  // project rate that overrides its client's.
  it.each([
    ['0,001', 0.001, '0,001'],
    ['150,555', 150.555, '150,555'],
    ['1.000,125', 1000.125, '1.000,125'],
    ['150,5', 150.5, '150,50'],
    ['  12  ', 12, '12,00'],
  ] as const)('%s is kept as %s and shown as %s', (typed, kept, shown) => {
    const field = renderRate(0);
    field.type(typed);
    field.leave();
    expect([field.input.value, form.rate]).toEqual([shown, kept]);
  });
});

describe('an amount field whose form keeps another amount than the one typed', () => {
  // The forms count a negative rate or budget as 0: once the field is left it shows what the form
  // kept, never a figure that is not stored.
  it.each([
    ['a new client', 0, '-5', '0,00'],
    ['a client billed 85', 85, '-5', '0,00'],
    ['a client billed 85, minus a fraction', 85, '-0,5', '0,00'],
  ] as const)('for %s typed %s shows %s once left', (_, start, typed, shown) => {
    const field = renderRate(start);
    field.type(typed);
    field.leave();
    expect([field.input.value, form.rate]).toEqual([shown, 0]);
  });
});
