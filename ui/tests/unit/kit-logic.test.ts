import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { contrastRatio, cssColor, darkenForContrast, hexColor, relativeLuminance, sameColor, themedColorFor } from '../../src/kit/colors';
import { chooseTheme, classes, collapseTransition, followReducedMotion, motionPresets, popTransition, themeState, watchAppearance } from '../../src/kit/theme.svelte';
import { iconGaps } from '../../src/kit/glyphs';
import { acceleratorFromEvent, keyLabel, normalizeAccelerator, onEnter } from '../../src/kit/keys';
import { formatAmount, parseAmount, parseStepperText, parseTimeText, formatTime, stepTime, stepperKey, normalizeStepper, formatStepper, rovingIndex } from '../../src/kit/controls/parse';
import { layoutBox, placeFloating, placeSubmenu, popoverMaxHeight } from '../../src/kit/layers/placement';
import { menuHasItems, menuRows, typeAhead, initialRow, stepRow } from '../../src/kit/layers/menu';
import { Countdown } from '../../src/kit/layers/countdown';
import { clampedName, compareNames, isolatedName, LINE_CLAMP_CHARS, namesLine } from '../../src/kit/names';
import { afterFirstFrame } from '../../src/kit/frame';
import { oneAtATime, repeatedClick } from '../../src/kit/press';
import { tooltip } from '../../src/kit/tooltip';
import { LatestRequest } from '../../src/kit/latest';
import { KeyedRequest } from '../../src/kit/keyed.svelte';
import {
  axisLabelStep, badgeText, barSegments, barShares, emptySelection, extendSelection, fitColumns, groupHeadingKind, matchesTerms,
  pagerState, parseQuery, rankSettingsEntries, selectAll, sidebarShortcutMatches, stepProgress, toggleSelection, validPane,
} from '../../src/kit/frames/frames';
import { effectiveMotion, dotFillClass } from '../../src/views/play/motions';
import { resetTextsForTests, setUiLanguage } from '../../src/core/texts.svelte';
import { stubMatchMedia } from './helpers';

beforeEach(() => resetTextsForTests('en'));

describe('colours', () => {
  it('normalises hex colours', () => {
    expect(hexColor(' #abc ')).toBe('#AABBCC');
    expect(hexColor('4fb6c9')).toBe('#4FB6C9');
    expect(hexColor('red')).toBeNull();
    expect(hexColor('#abcd')).toBeNull();
    expect(sameColor('#abc', 'AABBCC')).toBe(true);
    expect(sameColor('x', 'x')).toBe(false);
  });
  // Only three or six hex digits behind at most one "#" are a colour; blanks only around it.
  it.each([
    ['#abcdef', '#ABCDEF'],
    ['ABC', '#AABBCC'],
    [' #AbC ', '#AABBCC'],
    ['#AABBCCDD', null],
    ['#abcd', null],
    ['##abc', null],
    ['# abc', null],
    ['#ab cdef', null],
    ['ＡＢＣ', null],
    ['', null],
  ])('hexColor(%j)', (text, expected) => {
    expect(hexColor(text)).toBe(expected);
  });
  it('measures contrast like WCAG 2', () => {
    expect(relativeLuminance('#FFFFFF')).toBeCloseTo(1);
    expect(contrastRatio('#000000', '#FFFFFF')).toBeCloseTo(21);
    // Mid tones lie on the curved part of the sRGB rule, not on its straight start.
    expect(relativeLuminance('#404040')).toBeCloseTo(0.0513, 4);
    expect(contrastRatio('#FFFFFF', '#404040')).toBeCloseTo(10.37, 2);
  });
  // A colour is darkened only as far as it must be: the first shade that reaches the contrast,
  // and a colour that reaches it already is drawn as it is.
  it.each([
    ['#FFFF00', '#949400'],
    ['#E0A030', '#BC8628'],
    ['#123456', '#123456'],
  ])('draws %s in the light theme as %s', (color, drawn) => {
    expect(darkenForContrast(color, '#FCFCFA', 3)).toBe(drawn);
    expect(themedColorFor(color, 'light')).toBe(drawn);
  });
  it('adjusts user colours for the light theme only', () => {
    expect(themedColorFor('#4fb6c9', 'light')).toBe('#1F8EA3');
    expect(themedColorFor('#4fb6c9', 'dark')).toBe('#4fb6c9');
    expect(themedColorFor('red', 'light')).toBe('red');
    const yellow = themedColorFor('#FFFF00', 'light');
    expect(contrastRatio(yellow!, '#FCFCFA')).toBeGreaterThanOrEqual(3);
    expect(yellow).toBe(darkenForContrast('#FFFF00', '#FCFCFA', 3));
    expect(darkenForContrast('#FFFFFF', '#000000', 30)).toBe('#000000');
  });
  it('answers alike when asked again, in each theme, also after many more colours than it keeps', () => {
    const colours = Array.from({ length: 600 }, (_, i) => `#${(0xf00000 + i * 97).toString(16).toUpperCase()}`);
    const first = colours.map((c) => [themedColorFor(c, 'light'), themedColorFor(c, 'dark')]);
    expect(first.every(([light], i) => light === darkenForContrast(colours[i], '#FCFCFA', 3))).toBe(true);
    expect(first.every(([, dark], i) => dark === colours[i])).toBe(true);
    expect(colours.map((c) => [themedColorFor(c, 'light'), themedColorFor(c, 'dark')])).toEqual(first);
    expect(themedColorFor('#4fb6c9', 'dark')).toBe('#4fb6c9');
    expect(themedColorFor('#4fb6c9', 'light')).toBe('#1F8EA3');
  });
  // A stored colour goes into a style property: only colours may get there, never an image
  // address (the page would fetch it) or a text that tries to close the value.
  it.each([
    ['#3b82f6', '#3b82f6'],
    [' #ABC ', '#ABC'],
    ['#3B82F680', '#3B82F680'],
    ['rebeccapurple', 'rebeccapurple'],
    ['rgb(10 20 30 / 50%)', 'rgb(10 20 30 / 50%)'],
    ['var(--zv-accent)', 'var(--zv-accent)'],
    ['url(http://127.0.0.1:9/c)', null],
    ['red;background:url(x)', null],
    ['rgb(1,2,3) url(x)', null],
    ['image-set("x.png" 1x)', null],
    ['javascript:alert(1)', null],
    ['var(--x, url(y))', null],
    ['', null],
    // Of a colour's shape but no colour: drawn, the element would stay unpainted.
    ['reddish', null],
    ['rgb(1,2)', null],
    ['#GGGGGG', null],
    ['inherit', null],
    [' Initial ', null],
    ['unset', null],
  ])('draws %j as %j in either theme', (text, drawn) => {
    expect(cssColor(text)).toBe(drawn);
    expect(themedColorFor(text, 'dark')).toBe(drawn);
    if (drawn === null) expect(themedColorFor(text, 'light')).toBeNull();
  });
  it('chooses the theme from the setting and the system', () => {
    expect(chooseTheme('light', false)).toBe('light');
    expect(chooseTheme('dark', true)).toBe('dark');
    expect(chooseTheme('system', true)).toBe('light');
    expect(chooseTheme(undefined, false)).toBe('dark');
    expect(classes('a', false, null, '', 'b')).toBe('a b');
  });
  describe('following the system', () => {
    // A stand-in for the system's colour scheme and motion preference, which may change while shown.
    let light = false;
    let reduced = false;
    let media: { listener: (() => void) | null } = { listener: null };
    beforeEach(() => {
      light = false;
      reduced = false;
      media = stubMatchMedia((query) => (query.includes('reduced-motion') ? reduced : light));
    });
    afterEach(() => vi.restoreAllMocks());

    it('follows a change of the system scheme under the system setting, until stopped', () => {
      const stop = watchAppearance(() => 'system');
      expect(themeState.current).toBe('dark');
      expect(document.documentElement.dataset.theme).toBe('dark');
      light = true;
      media.listener!();
      expect(themeState.current).toBe('light');
      expect(document.documentElement.dataset.theme).toBe('light');
      stop();
      expect(media.listener).toBeNull();
    });
    it('keeps a chosen theme when the system scheme changes', () => {
      const stop = watchAppearance(() => 'dark');
      light = true;
      media.listener!();
      expect(themeState.current).toBe('dark');
      stop();
    });
    it('tells each change of the motion preference until stopped', () => {
      const told: boolean[] = [];
      const stop = followReducedMotion((r) => told.push(r));
      reduced = true;
      media.listener!();
      reduced = false;
      media.listener!();
      expect(told).toEqual([true, false]);
      stop();
      expect(media.listener).toBeNull();
    });
    it('moves nothing under reduced motion', () => {
      const node = document.createElement('div');
      expect(popTransition(node, { duration: 110 }).duration).toBe(110);
      expect(collapseTransition(node, { duration: 180 }).duration).toBe(180);
      reduced = true;
      expect(popTransition(node, { duration: 110 }).duration).toBe(0);
      expect(collapseTransition(node, { duration: 180 }).duration).toBe(0);
    });
  });
  describe('scripted transitions with motion allowed', () => {
    afterEach(() => vi.restoreAllMocks());

    it.each([
      { use: 'default', options: undefined, duration: 120, start: 'opacity:0;transform:translateY(0px) scale(1)' },
      { use: 'pop', options: motionPresets.pop, duration: 110, start: 'opacity:0;transform:translateY(-4px) scale(0.96)' },
      { use: 'sheet', options: motionPresets.sheet, duration: 140, start: 'opacity:0;transform:translateY(8px) scale(0.99)' },
      { use: 'fade', options: motionPresets.fade, duration: 140, start: 'opacity:0;transform:translateY(0px) scale(1)' },
      { use: 'toast', options: motionPresets.toast, duration: 160, start: 'opacity:0;transform:translateY(12px) scale(1)' },
    ])('pops as $use over $duration ms from its start to rest, eased in cubically', ({ options, duration, start }) => {
      stubMatchMedia(() => false);
      const pop = popTransition(document.createElement('div'), options);
      expect(pop.duration).toBe(duration);
      expect(pop.css(0)).toBe(start);
      expect(pop.css(1)).toBe('opacity:1;transform:translateY(0px) scale(1)');
      expect(pop.css(0.5)).toMatch(/^opacity:0\.125;/);
    });

    it('collapses height and vertical inner spacing with the opacity over 180 ms, eased out cubically', () => {
      stubMatchMedia(() => false);
      const node = document.createElement('ul');
      node.style.cssText = 'height:40px;padding-top:4px;padding-bottom:6px';
      document.body.append(node);
      const collapse = collapseTransition(node);
      node.remove();
      expect(collapse.duration).toBe(180);
      expect(collapse.easing(0.5)).toBe(0.875);
      expect(collapse.css(0)).toBe('overflow:hidden;opacity:0;height:0px;padding-top:0px;padding-bottom:0px');
      expect(collapse.css(0.5)).toBe('overflow:hidden;opacity:0.5;height:20px;padding-top:2px;padding-bottom:3px');
    });
  });
  it('sizes icon gaps by drawn size', () => {
    expect(iconGaps(12, 1.75)).toEqual({ sw: 1.75, dotGap: 2, cutGap: 2 });
    expect(iconGaps(24, 1.75)).toEqual({ sw: 1.75, dotGap: 1, cutGap: 1.375 });
    expect(iconGaps(0, 0)).toEqual({ sw: 1.75, dotGap: 0.875, cutGap: 1.375 });
  });
});

describe('keys and accelerators', () => {
  it('labels keys per platform', () => {
    expect(keyLabel(['mod', 'shift', 'k'], 'mac')).toBe('⌘⇧K');
    expect(keyLabel(['mod', 'shift', 'k'], 'linux')).toBe('Ctrl+Shift+K');
    setUiLanguage('de');
    expect(keyLabel(['mod', 'shift', 'up'], 'linux')).toBe('Strg+Umschalt+↑');
  });
  it.each([
    ['strg + umschalt + k', 'Ctrl+Shift+K'],
    ['Ctrl+Num+5', 'Ctrl+Num5'],
    ['Ctrl+A+B', null],
    ['Ctrl+', null],
    ['shift+super+alt+ctrl+f5', 'Ctrl+Alt+Shift+Super+f5'],
    ['alt+bild auf', 'Alt+PageUp'],
    ['cmd+,', 'Super+Comma'],
    ['ctrl+num+x', null],
    ['ctrl+shift', null],
  ])('normalizeAccelerator(%s)', (text, expected) => {
    expect(normalizeAccelerator(text)).toBe(expected);
  });
  const ev = (o: Partial<KeyboardEvent>) => ({ key: '', code: '', ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...o });
  it('records accelerators from key presses', () => {
    expect(acceleratorFromEvent(ev({ key: 'k', code: 'KeyK', ctrlKey: true, altKey: true }), false)).toBe('Ctrl+Alt+K');
    expect(acceleratorFromEvent(ev({ key: '@', code: 'KeyQ', ctrlKey: true, altKey: true }), false)).toBeNull();
    expect(acceleratorFromEvent(ev({ key: 'k', code: 'KeyK' }), true)).toBe('Super+K');
    expect(acceleratorFromEvent(ev({ key: 'k', code: 'KeyK', shiftKey: true }), false)).toBeNull();
    expect(acceleratorFromEvent(ev({ key: 'Control', code: 'ControlLeft', ctrlKey: true }), false)).toBeNull();
    expect(acceleratorFromEvent(ev({ key: '1', code: 'Numpad1', ctrlKey: true }), false)).toBe('Ctrl+Num1');
    expect(acceleratorFromEvent(ev({ key: 'F12', code: 'F12', altKey: true }), false)).toBe('Alt+F12');
  });
  // With Ctrl and Alt held a key that types its own character is a shortcut; another character is AltGr's.
  it.each([
    [{ key: ' ', code: 'Space' }, 'Ctrl+Alt+Space'],
    [{ key: ' ', code: 'Space', shiftKey: true }, 'Ctrl+Alt+Shift+Space'],
    [{ key: '5', code: 'Numpad5' }, 'Ctrl+Alt+Num5'],
    [{ key: '\u00a0', code: 'Space' }, null],
    [{ key: '@', code: 'KeyQ' }, null],
  ])('records Ctrl+Alt with %o as %s', (keys, expected) => {
    expect(acceleratorFromEvent(ev({ ...keys, ctrlKey: true, altKey: true }), false)).toBe(expected);
  });
  // The recorded letter is the one the layout types, the one the desktop binds; AltGr's signs are none.
  it.each([
    ['Ctrl+Alt+A on AZERTY', { key: 'a', code: 'KeyQ', ctrlKey: true, altKey: true }, 'Ctrl+Alt+A'],
    ['Ctrl+Alt+Shift+W on AZERTY', { key: 'W', code: 'KeyZ', ctrlKey: true, altKey: true, shiftKey: true }, 'Ctrl+Alt+Shift+W'],
    ['Ctrl+Alt+Z on QWERTZ', { key: 'z', code: 'KeyY', ctrlKey: true, altKey: true }, 'Ctrl+Alt+Z'],
    ['Ctrl+Super+T on Dvorak', { key: 't', code: 'KeyK', ctrlKey: true, metaKey: true }, 'Ctrl+Super+T'],
    ['Super+O on Dvorak', { key: 'o', code: 'KeyS', metaKey: true }, 'Super+O'],
    ['Ctrl+Super+S on Dvorak, the US semicolon key', { key: 's', code: 'Semicolon', ctrlKey: true, metaKey: true }, 'Ctrl+Super+S'],
    ['Ctrl+Alt+M on AZERTY, the US semicolon key', { key: 'm', code: 'Semicolon', ctrlKey: true, altKey: true }, 'Ctrl+Alt+M'],
    ['Ctrl+Alt+Semicolon on US', { key: ';', code: 'Semicolon', ctrlKey: true, altKey: true }, 'Ctrl+Alt+Semicolon'],
    ['a sign of AltGr sent as Ctrl+Alt on the US semicolon key', { key: 'µ', code: 'Semicolon', ctrlKey: true, altKey: true }, null],
    ['Ctrl+Alt+K on a Cyrillic layout', { key: 'л', code: 'KeyK', ctrlKey: true, altKey: true }, 'Ctrl+Alt+K'],
    ['Ctrl+Super+T on a Greek layout', { key: 'τ', code: 'KeyT', ctrlKey: true, metaKey: true }, 'Ctrl+Super+T'],
    ['AltGr+E as Ctrl+Alt on German', { key: '€', code: 'KeyE', ctrlKey: true, altKey: true }, null],
    ['AltGr+L as Ctrl+Alt on Polish', { key: 'ł', code: 'KeyL', ctrlKey: true, altKey: true }, null],
    ['AltGr+Q reported as AltGraph', { key: 'q', code: 'KeyQ', ctrlKey: true, altKey: true, getModifierState: (k: string) => k === 'AltGraph' }, null],
  ])('records %s', (_name, keys, expected) => {
    expect(acceleratorFromEvent(ev(keys as Partial<KeyboardEvent>), false)).toBe(expected);
  });
  it.each([
    [{ key: 'Enter' }, [false], true],
    [{ key: 'Enter', shiftKey: true }, [true], true],
    [{ key: 'Enter', isComposing: true }, [], false],
    // A held Enter repeats: the start it sent was answered before its timer showed.
    [{ key: 'Enter', repeat: true }, [], true],
    [{ key: 'Enter', shiftKey: true, repeat: true }, [], true],
    [{ key: 'a' }, [], false],
  ])('sends a field on Enter only, once while it is held: %o', (init, sent, prevented) => {
    const calls: boolean[] = [];
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true });
    onEnter((shift) => calls.push(shift))(event);
    expect(calls).toEqual(sent);
    expect(event.defaultPrevented).toBe(prevented);
  });
});

describe('control parsing', () => {
  it.each([
    ['1.234,5', 1234.5],
    ['1234,56', 1234.56],
    ['12.34', null],
    ['-,5', -0.5],
    ['1\u00a0234,00', 1234],
    ['abc', null],
    ['+5', 5],
    [',', null],
    ['5,', null],
    ['1e3', null],
    ['0x10', null],
    ['١٢', null],
  ])('parseAmount(%s)', (text, expected) => {
    expect(parseAmount(text)).toBe(expected);
  });
  // Each language reads its own marks and refuses the other's instead of dropping them.
  it.each([
    ['en', '95.50', 95.5],
    ['en', '1,234.5', 1234.5],
    ['en', '.5', 0.5],
    ['en', '1,234', 1234],
    ['en', '95,50', null],
    ['en', '1.234,50', null],
    ['en', '1,23', null],
    ['en', '9.5.0', null],
    ['en', '', null],
    ['de', '95,50', 95.5],
    ['de', '95.50', null],
    ['de', '1.234', 1234],
    ['de', '1,234.50', null],
    ['de', '€95', null],
    // A group mark after a leading zero groups no thousands: 0.125 is the other language's
    // decimal, never 125.
    ['de', '0.125', null],
    ['de', '01.250', null],
    ['de', '-0.500', null],
    ['de', '10.000', 10000],
    ['de', '0,125', 0.125],
    ['en', '0,125', null],
    ['en', '0.125', 0.125],
  ] as const)('parseAmount in %s: %s', (language, text, expected) => {
    expect(parseAmount(text, language)).toBe(expected);
  });
  it('formats amounts with the language\'s marks and reads them back', () => {
    expect(formatAmount(1234.5)).toBe('1.234,50');
    expect(formatAmount(1234.5, 2, 2, 'en')).toBe('1,234.50');
    expect(formatAmount(null)).toBe('');
    for (const language of ['de', 'en'] as const) {
      expect(parseAmount(formatAmount(1234567.25, 2, 2, language), language)).toBe(1234567.25);
    }
  });
  it.each([
    ['930', '09:30'],
    ['9.3', '09:30'],
    ['9:3', '09:30'],
    ['7', '07:00'],
    ['2359', '23:59'],
    ['24:00', null],
    ['12:60', null],
    ['9:300', null],
    // Pasted with blanks or a line break around it.
    [' 9:30 ', '09:30'],
    ['9:30\n', '09:30'],
    ['0930', '09:30'],
    ['0', '00:00'],
    // Forms the field does not read: refused, never taken as another time.
    ['', null],
    ['25:61', null],
    ['-1', null],
    ['12:00 pm', null],
    ['９:３０', null],
    ['٩:٣٠', null],
    ['9 : 30', null],
    // A point parts hours and minutes as a colon does, and so does the comma the keypad types on a
    // German layout; one mark only.
    ['9.5', '09:50'],
    ['9,30', '09:30'],
    ['9,5', '09:50'],
    ['9,30,', null],
    ['9.,30', null],
    [':', null],
    ['.', null],
    // Number forms the script itself would read are no clock times.
    ['1e3', null],
    ['0x10', null],
    ['+5', null],
  ])('parseTimeText(%j)', (text, expected) => {
    const t = parseTimeText(text);
    expect(t ? formatTime(t) : null).toBe(expected);
  });
  it('steps clock times around midnight', () => {
    expect(formatTime(stepTime({ h: 23, m: 50 }, 15))).toBe('00:05');
    expect(formatTime(stepTime({ h: 0, m: 0 }, -1))).toBe('23:59');
  });
  it('keeps steppers within bounds and decimals', () => {
    expect(stepperKey('ArrowDown', 0, 0.5, 0)).toBe(0);
    expect(normalizeStepper(parseStepperText('1,25')!, 0.5, 0)).toBe(1.3);
    // Rounding to the step's decimals never leaves the bounds: 0.04 would round to 0 and 9.96 to 10.
    expect(normalizeStepper(0.04, 0.1, 0.04, 9.96)).toBe(0.04);
    expect(normalizeStepper(9.96, 0.1, 0.04, 9.96)).toBe(9.96);
    expect(formatStepper(1.3, 0.5)).toBe('1,3');
    expect(parseStepperText('.5')).toBe(0.5);
    expect(parseStepperText('-1,5')).toBe(-1.5);
    expect(parseStepperText('1,2,3')).toBeNull();
    expect(stepperKey('PageUp', 1, 1, 0, 5)).toBe(5);
    expect(stepperKey('Home', 3, 1, 1)).toBe(1);
    expect(stepperKey('End', 3, 1)).toBeNull();
  });
  // Typed stepper text is read only as a plain decimal: other number forms restore the shown value.
  it.each([
    ['+5', 5],
    ['1.', 1],
    ['1\u00a0000', 1000],
    ['1e3', null],
    ['0x10', null],
    ['Infinity', null],
    ['.', null],
    ['-', null],
    ['٥', null],
    ['５', null],
  ])('parseStepperText(%j)', (text, expected) => {
    expect(parseStepperText(text)).toBe(expected);
  });
  it('moves roving selections with wrap-around', () => {
    expect(rovingIndex('ArrowRight', 2, 3)).toBe(0);
    expect(rovingIndex('ArrowUp', 0, 3)).toBe(2);
    expect(rovingIndex('End', 0, 3)).toBe(2);
    expect(rovingIndex('x', 0, 3)).toBeNull();
  });
});

describe('placement', () => {
  const viewport = { width: 800, height: 600 };
  it('flips to the top when there is no room below', () => {
    const anchor = { left: 100, top: 500, right: 200, bottom: 530 };
    const p = placeFloating(anchor, { width: 300, height: 200 }, 'bottom-start', { viewport });
    expect(p.side).toBe('top');
    expect(p.y).toBe(500 - 4 - 200);
    expect(p.x).toBe(100);
  });
  it('clamps inside the window margins and aligns ends', () => {
    const anchor = { left: 700, top: 10, right: 790, bottom: 40 };
    expect(placeFloating(anchor, { width: 300, height: 100 }, 'bottom-start', { viewport }).x).toBe(492);
    expect(placeFloating(anchor, { width: 50, height: 100 }, 'bottom-end', { viewport }).x).toBe(740);
    expect(placeFloating(anchor, { width: 50, height: 100 }, 'bottom-center', { viewport }).x).toBe(720);
  });
  it('places submenus right unless the left has more room', () => {
    expect(placeSubmenu({ left: 100, top: 100, right: 300, bottom: 130 }, { width: 200, height: 100 }, viewport).x).toBe(306);
    expect(placeSubmenu({ left: 500, top: 100, right: 700, bottom: 130 }, { width: 200, height: 100 }, viewport).x).toBe(294);
    expect(popoverMaxHeight({ left: 0, top: 50, right: 0, bottom: 60 }, { width: 800, height: 100 })).toBe(120);
  });

  describe('the laid-out box of a transformed anchor', () => {
    // A 200 × 40 button laid out at (100, 50): its own transform's matrix and origin, and the
    // bounding box the browser reports for it.
    const scale = (s: number, originX = 100, originY = 20) => ({ a: s, b: 0, c: 0, d: s, e: 0, f: 0, originX, originY });
    const laidOut = { left: 100, top: 50, right: 300, bottom: 90 };
    const cases = [
      { name: 'no transform of its own', box: laidOut, own: null, want: laidOut },
      { name: 'the identity', box: laidOut, own: scale(1), want: laidOut },
      { name: 'pressed: scaled to 0.98 about its centre', box: { left: 102, top: 50.4, right: 298, bottom: 89.6 }, own: scale(0.98), want: laidOut },
      { name: 'scaled about its top-left corner', box: { left: 100, top: 50, right: 296, bottom: 89.2 }, own: scale(0.98, 0, 0), want: laidOut },
      { name: 'moved by its own transform', box: { left: 103, top: 46, right: 303, bottom: 86 }, own: { ...scale(1), e: 3, f: -4 }, want: laidOut },
      // Inside a container scaled to 0.5 about the window's corner (a menu opening), the button's
      // box in the window is the container's scaled one; only the button's own scale is set aside.
      { name: 'pressed inside a scaled container', box: { left: 51, top: 25.2, right: 149, bottom: 44.8 }, own: scale(0.98), want: { left: 50, top: 25, right: 150, bottom: 45 } },
      { name: 'rotated: left as it is', box: { left: 1, top: 2, right: 3, bottom: 4 }, own: { ...scale(1), b: 1, c: -1, a: 0, d: 0 }, want: { left: 1, top: 2, right: 3, bottom: 4 } },
      // Turned by 30° about its centre: its scale entries are still positive, but it is no scale.
      { name: 'rotated a little: left as it is', box: { left: 103.3975, top: 2.6795, right: 296.6025, bottom: 137.3205 }, own: { ...scale(1), a: Math.cos(Math.PI / 6), b: 0.5, c: -0.5, d: Math.cos(Math.PI / 6) }, want: { left: 103.3975, top: 2.6795, right: 296.6025, bottom: 137.3205 } },
      { name: 'scaled to nothing: left as it is', box: { left: 200, top: 70, right: 200, bottom: 70 }, own: scale(0), want: { left: 200, top: 70, right: 200, bottom: 70 } },
      { name: 'laid out with no size: left as it is', box: { left: 200, top: 70, right: 200, bottom: 70 }, own: scale(0.98), layout: { width: 0, height: 0 }, want: { left: 200, top: 70, right: 200, bottom: 70 } },
    ];
    it.each(cases)('$name', ({ box, own, layout, want }) => {
      const got = layoutBox(box, layout ?? { width: 200, height: 40 }, own);
      for (const side of ['left', 'top', 'right', 'bottom'] as const) expect(got[side]).toBeCloseTo(want[side], 9);
    });

    it('places an end-aligned menu against a pressed button as against a released one', () => {
      const pressed = layoutBox({ left: 102, top: 50.4, right: 298, bottom: 89.6 }, { width: 200, height: 40 }, scale(0.98));
      expect(placeFloating(pressed, { width: 150, height: 100 }, 'bottom-end', { viewport })).toEqual(
        placeFloating(laidOut, { width: 150, height: 100 }, 'bottom-end', { viewport }),
      );
    });
  });
});

describe('menus', () => {
  const items: any[] = [
    { label: 'Backup' },
    { kind: 'separator' },
    { kind: 'note', label: 'n' },
    { kind: 'group', label: 'G', items: [{ label: 'Berichte' }, { label: 'Clients', disabled: true }] },
    { kind: 'radio', label: 'Dark', checked: true },
  ];
  it('flattens rows and starts on the checked radio', () => {
    const rows = menuRows(items);
    expect(rows.map((r) => r.label)).toEqual(['Backup', 'Berichte', 'Clients', 'Dark']);
    expect(initialRow(rows)).toBe(3);
    expect(stepRow(rows, 1, 1)).toBe(3);
    expect(menuHasItems([{ kind: 'separator' }, { kind: 'note', label: 'x' }, { kind: 'group', label: 'g', items: [] }])).toBe(false);
    expect(menuHasItems(items)).toBe(true);
  });
  it('type-ahead moves to the next row with the letter', () => {
    const rows = menuRows(items);
    expect(typeAhead(rows, 0, 'b')).toBe(1);
    expect(typeAhead(rows, 1, 'bb')).toBe(0);
    expect(typeAhead(rows, 0, 'be')).toBe(1);
    expect(typeAhead(rows, 0, 'c')).toBe(0);
  });
  it('type-ahead of several letters keeps a row that still matches; a disabled checked radio is no start', () => {
    const rows = menuRows([{ label: 'Backup' }, { label: 'Berichte' }, { label: 'Beta' }]);
    expect(typeAhead(rows, 1, 'be')).toBe(1);
    expect(typeAhead(rows, 1, 'bet')).toBe(2);
    const radios = menuRows([
      { kind: 'radio', label: 'Light' },
      { kind: 'radio', label: 'Dark', checked: true, disabled: true },
    ]);
    expect(initialRow(radios)).toBe(0);
  });
});

describe('countdown', () => {
  it('pauses and resumes with the remaining time; two pauses need two resumes', () => {
    vi.useFakeTimers();
    let now = 0;
    const done = vi.fn();
    const c = new Countdown(10_000, done, () => now);
    c.start();
    now = 4000;
    vi.advanceTimersByTime(4000);
    c.pause();
    c.pause();
    now = 34_000;
    vi.advanceTimersByTime(30_000);
    c.resume();
    // One pause is still held: time passing now takes nothing off.
    now = 64_000;
    vi.advanceTimersByTime(30_000);
    expect(done).not.toHaveBeenCalled();
    c.resume();
    now = 69_999;
    vi.advanceTimersByTime(5999);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(done).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
  it.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
  ])('keeps its time over a pause when the system clock is %s', (_, jump) => {
    vi.useFakeTimers({ now: Date.parse('2026-03-02T09:00:00Z') });
    const done = vi.fn();
    const c = new Countdown(8000, done);
    c.start();
    vi.advanceTimersByTime(3000);
    vi.setSystemTime(Date.now() + jump);
    c.pause();
    c.resume();
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(4000);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    expect(done).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});

describe('frames', () => {
  it('matches the sidebar shortcut', () => {
    const base = { key: '\\', code: 'Backslash', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false };
    expect(sidebarShortcutMatches(base, 'linux')).toBe(true);
    expect(sidebarShortcutMatches({ ...base, altKey: true }, 'linux')).toBe(false);
    expect(sidebarShortcutMatches({ ...base, shiftKey: true }, 'linux')).toBe(false);
    expect(sidebarShortcutMatches({ ...base, ctrlKey: false, metaKey: true }, 'mac')).toBe(true);
    expect(sidebarShortcutMatches(base, 'mac')).toBe(false);
  });
  it.each([
    [150, '99+'],
    [100, '99+'],
    [99, '99'],
    [0, null],
    [-2, null],
    [3.7, '3'],
    [' 3 ', '3'],
    ['0', null],
    ['', null],
  ])('badgeText(%j)', (badge, expected) => {
    expect(badgeText(badge as any)).toBe(expected);
  });
  it('clamps pagers', () => {
    expect(pagerState(1, 0)).toEqual({ index: 0, total: 0, canPrev: false, canNext: false });
    expect(pagerState(9, 3.8)).toEqual({ index: 3, total: 3, canPrev: true, canNext: false });
    expect(pagerState(1, 'x')).toEqual({ index: 0, total: 0, canPrev: false, canNext: false });
    expect(pagerState(-2, 3)).toEqual({ index: 1, total: 3, canPrev: false, canNext: true });
  });
  it('ranks settings entries', () => {
    const entries = [
      { label: 'Feedback', description: 'send feedback' },
      { label: 'Backup', description: 'safety copies' },
      { label: 'Über', description: 'version' },
    ];
    expect(rankSettingsEntries(entries, 'back').map((e) => e.label)).toEqual(['Backup', 'Feedback']);
    expect(rankSettingsEntries(entries, 'ueber').map((e) => e.label)).toEqual(['Über']);
    expect(rankSettingsEntries(entries, 'über').map((e) => e.label)).toEqual(['Über']);
    expect(rankSettingsEntries(entries, 'uber')).toEqual([]);
    // A label that begins with the query comes before one that has it as a later word.
    expect(rankSettingsEntries([{ label: 'Go back' }, { label: 'Backup' }], 'back').map((e) => e.label)).toEqual(['Backup', 'Go back']);
    expect(validPane([{ panes: [{ id: 'a' }, { id: 'b' }] }], 'b')).toBe('b');
    expect(validPane([{ panes: [{ id: 'a' }] }], 'z')).toBe('a');
    expect(validPane([], 'z')).toBe('');
  });
  it('parses filter queries', () => {
    expect(parseQuery('>=1.000,5 kunde:acme meeting')).toEqual({
      terms: ['meeting'],
      fields: { kunde: ['acme'] },
      amounts: [{ op: '>=', minor: 100050 }],
    });
    expect(parseQuery('<12,345 status:offen Ärger').terms).toEqual(['<12,345', 'ärger']);
    expect(matchesTerms(['Ärger im Büro', null], ['ärger'])).toBe(true);
    expect(matchesTerms(['a'], [])).toBe(true);
    expect(matchesTerms(['abc'], ['x'])).toBe(false);
  });
  it.each([
    ['STRAẞE 12', 'straße', true],
    ['İzmir office', 'i̇zmir', true],
    ['ΟΔΟΣ project', 'οδος', true],
    ['<IMG SRC=X>', '<img', true],
    ['株式会社テスト', 'テスト', true],
    ['ACME', 'acmé', false],
    ['Mu\u0308ller', 'müller', true],
    ['MÜLLER', 'mu\u0308ller', true],
    // Invisible format characters of pasted text (soft hyphens, zero-width spaces, direction marks).
    ['Kon\u00adfe\u00adrenz Q3', 'konferenz', true],
    ['Work\u200bshop', 'workshop', true],
    ['Konferenz', 'kon\u00adferenz', true],
    ['\u200f\u05e9\u05dc\u05d5\u05dd\u200f \u05e2\u05d5\u05dc\u05dd', '\u05e9\u05dc\u05d5\u05dd \u200e\u05e2\u05d5\u05dc\u05dd', true],
  ])('finds %j when searching %j: %s', (text, query, found) => {
    expect(matchesTerms([text], parseQuery(query).terms)).toBe(found);
  });
  it('selects rows', () => {
    const order = ['1', '2', '3', '4', '5', '6'];
    let s = toggleSelection(emptySelection, '2');
    s = extendSelection(s, order, '5');
    expect(s.ids).toEqual(['2', '3', '4', '5']);
    s = selectAll(s, order);
    expect(s.ids).toEqual(order);
    s = selectAll(s, order);
    expect(s.ids).toEqual([]);
    expect(extendSelection(emptySelection, order, '3')).toEqual({ ids: ['3'], anchor: '3' });
    // Rows filtered out of the list stay chosen, after the listed ones; an anchor filtered out makes
    // Shift act as a plain toggle.
    expect(extendSelection({ ids: ['9', '4'], anchor: '4' }, order, '2')).toEqual({ ids: ['2', '3', '4', '9'], anchor: '4' });
    expect(extendSelection({ ids: ['9'], anchor: '9' }, order, '2')).toEqual({ ids: ['9', '2'], anchor: '2' });
  });
  it('drops optional columns from the right until they fit', () => {
    const cols = [
      { id: 'a', label: 'A', width: 'fill' as const },
      { id: 'b', label: 'B', width: 100, optional: true },
      { id: 'c', label: 'C', width: 100, optional: true },
    ];
    expect(fitColumns(cols, 1000).map((c) => c.id)).toEqual(['a', 'b', 'c']);
    expect(fitColumns(cols, 350).map((c) => c.id)).toEqual(['a', 'b']);
    expect(fitColumns(cols, 100).map((c) => c.id)).toEqual(['a']);
    // The selection boxes and the row actions take their room too.
    expect(fitColumns(cols, 416).map((c) => c.id)).toEqual(['a', 'b', 'c']);
    expect(fitColumns(cols, 416, { selectable: true }).map((c) => c.id)).toEqual(['a', 'b']);
    expect(fitColumns(cols, 416, { actionsWidth: 40 }).map((c) => c.id)).toEqual(['a', 'b']);
  });
  it('computes steps, headings and bars', () => {
    expect(stepProgress([{ done: true }, { done: false }, { done: true }])).toEqual({ done: 2, total: 3, next: 1, percent: 67 });
    expect(stepProgress([])).toEqual({ done: 0, total: 0, next: -1, percent: 0 });
    expect(groupHeadingKind({ label: 'x', items: [1, 2] }, 1)).toBe('label');
    expect(groupHeadingKind({ label: 'x', items: [1] }, 0)).toBe('none');
    expect(groupHeadingKind({ items: [1, 2] }, 2)).toBe('divider');
    expect(barShares([1, 3, -2, NaN], 0)).toEqual([0.25, 0.75, 0, 0]);
    expect(barShares([1, 1], 10)).toEqual([0.1, 0.1]);
    expect(barShares([0, 0])).toEqual([0, 0]);
    expect(barSegments([0.001, 50], 100, 50)).toEqual([2, 96]);
    // At most five axis labels, every bar labelled up to five.
    expect([1, 5, 6, 12, 31].map(axisLabelStep)).toEqual([1, 1, 2, 3, 7]);
  });
});

describe('name order', () => {
  it('ignores case and accents and orders numbers by value', () => {
    const names = ['Project 10', 'project 2', 'Zebra', 'Äpfel', 'apfel', 'Bau'];
    expect([...names].sort(compareNames)).toEqual(['Äpfel', 'apfel', 'Bau', 'project 2', 'Project 10', 'Zebra']);
    expect(compareNames('Müller', 'muller')).toBe(0);
  });
});

describe('names in two-line cells', () => {
  const n = LINE_CLAMP_CHARS;
  it.each([
    ['a short name stays whole', 'ACME', 'ACME'],
    ['an empty name stays empty', '', ''],
    ['a name of exactly the limit stays whole', 'x'.repeat(n), 'x'.repeat(n)],
    ['a longer name is cut at the limit with an ellipsis', 'Ü'.repeat(10 * n), `${'Ü'.repeat(n)}…`],
    ['an emoji across the cut is left out whole', `${'x'.repeat(n - 1)}😀tail`, `${'x'.repeat(n - 1)}…`],
    ['an emoji ending at the cut is kept', `${'x'.repeat(n - 2)}😀tail`, `${'x'.repeat(n - 2)}😀…`],
  ])('%s', (_, name, shown) => {
    expect(clampedName(name)).toBe(shown);
  });
});

describe('names set beside other texts', () => {
  // A name written right to left, or carrying a direction mark, is isolated; any other stays as it is.
  it.each([
    ['a Latin name', 'ACME', 'ACME'],
    ['a name of digits and signs', '2027 – #4', '2027 – #4'],
    ['an empty name', '', ''],
    ['a Hebrew name', 'שלום 2', '\u2068שלום 2\u2069'],
    ['an Arabic name', 'شركة', '\u2068شركة\u2069'],
    ['a Persian name', 'پروژه', '\u2068پروژه\u2069'],
    ['an Arabic presentation form', '\uFEFB', '\u2068\uFEFB\u2069'],
    ['a letter past the first plane (Adlam)', '\u{1E900}', '\u2068\u{1E900}\u2069'],
    ['a right-to-left mark', 'ACME\u200F', '\u2068ACME\u200F\u2069'],
    ['an override left open', 'ACME\u202E', '\u2068ACME\u202E\u2069'],
    ['an embedding', '\u202BACME\u202C', '\u2068\u202BACME\u202C\u2069'],
    ['an isolate of its own', '\u2067ACME\u2069', '\u2068\u2067ACME\u2069\u2069'],
  ])('%s', (_, name, shown) => {
    expect(isolatedName(name)).toBe(shown);
  });

  it('joins names with each one isolated on its own', () => {
    expect(namesLine(['ACME', 'Site'])).toBe('ACME · Site');
    expect(namesLine(['לקוח', 'פרויקט'])).toBe('\u2068לקוח\u2069 · \u2068פרויקט\u2069');
    expect(namesLine(['\u202Eopen', 'Site'])).toBe('\u2068\u202Eopen\u2069 · Site');
    expect(namesLine([])).toBe('');
  });
});

describe('repeated clicks', () => {
  const key = (type: string, repeat = false) => window.dispatchEvent(new KeyboardEvent(type, { key: 'Enter', repeat }));
  const click = (detail: number) => new MouseEvent('click', { detail });
  afterEach(() => key('keyup'));

  // What came before the click, its count, and whether it repeats an action the user meant once.
  it.each([
    ['nothing', 1, false],
    ['nothing', 2, true],
    ['nothing', 0, false],
    ['a key press', 0, false],
    ["a held key's repeat", 0, true],
    ["a held key's repeat", 1, false],
    ["a held key's release", 0, false],
  ])('after %s a click counting %i is repeated: %s', (before, detail, repeated) => {
    if (before !== 'nothing') key('keydown');
    if (before.includes('repeat') || before.includes('release')) key('keydown', true);
    if (before.includes('release')) key('keyup');
    expect(repeatedClick(click(detail))).toBe(repeated);
  });

  it('counts no event as a first click, also while a key repeats', () => {
    key('keydown', true);
    expect(repeatedClick(null)).toBe(false);
    expect(repeatedClick(undefined)).toBe(false);
  });
});

describe('one action at a time', () => {
  it('ignores a call while the first still runs, and runs again once it ended, also in failure', async () => {
    const begun: string[] = [];
    let finish: (() => void) | null = null;
    let fail: ((e: Error) => void) | null = null;
    const run = oneAtATime(
      (what: string) =>
        new Promise<void>((resolve, reject) => {
          begun.push(what);
          finish = resolve;
          fail = reject;
        }),
    );
    const first = run('a');
    void run('b');
    expect(begun).toEqual(['a']);
    finish!();
    await first;
    const second = run('c');
    expect(begun).toEqual(['a', 'c']);
    fail!(new Error('no dialog'));
    await expect(second).rejects.toThrow('no dialog');
    void run('d');
    expect(begun).toEqual(['a', 'c', 'd']);
  });
});

describe('tooltip', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  it('goes when its text goes away while it shows', () => {
    vi.useFakeTimers();
    stubMatchMedia(() => false);
    const button = document.createElement('button');
    button.textContent = 'Stop';
    document.body.append(button);
    const tip = tooltip(button, { text: 'Stop Site · 0:42' });
    button.dispatchEvent(new PointerEvent('pointerenter'));
    vi.advanceTimersByTime(600);
    const shown = () => document.querySelector<HTMLElement>('.zv-tooltip')!.style.opacity === '1';
    expect(shown()).toBe(true);
    // Disabled with its reason shown beside it, say: the hover text gives way to it.
    tip.update({ text: null });
    expect(shown()).toBe(false);
    tip.destroy();
  });
});

describe('after the first frame', () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
  const drawFrame = () => frames.splice(0).forEach((cb) => cb(0));

  it('runs in a task after the frame, not inside its callback, and once only', () => {
    const run = vi.fn();
    afterFirstFrame(run, 500);
    vi.advanceTimersByTime(100);
    expect(run).not.toHaveBeenCalled();
    drawFrame();
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('runs after the limit where no frame comes, and not at all once cancelled', () => {
    const hidden = vi.fn();
    afterFirstFrame(hidden, 500);
    vi.advanceTimersByTime(499);
    expect(hidden).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hidden).toHaveBeenCalledTimes(1);
    drawFrame();
    vi.advanceTimersByTime(0);
    expect(hidden).toHaveBeenCalledTimes(1);

    const cancelled = vi.fn();
    afterFirstFrame(cancelled, 500)();
    drawFrame();
    vi.advanceTimersByTime(1000);
    expect(cancelled).not.toHaveBeenCalled();
  });
});

describe('latest request', () => {
  function deferred<T>() {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  }

  it('keeps only what the request begun last answers, whatever the order of the answers', async () => {
    type Pending = ReturnType<typeof deferred<string>>;
    const cases: { name: string; settle: (first: Pending, second: Pending) => void; shown: string[] }[] = [
      { name: 'the earlier answers last', settle: (a, b) => (b.resolve('new'), a.resolve('old')), shown: ['answer new'] },
      { name: 'the earlier answers first', settle: (a, b) => (a.resolve('old'), b.resolve('new')), shown: ['answer new'] },
      { name: 'the earlier fails after the latest answered', settle: (a, b) => (b.resolve('new'), a.reject('gone')), shown: ['answer new'] },
      { name: 'the latest fails after the earlier answered', settle: (a, b) => (a.resolve('old'), b.reject('gone')), shown: ['failure gone'] },
    ];
    for (const c of cases) {
      const latest = new LatestRequest();
      const shown: string[] = [];
      const first = deferred<string>();
      const second = deferred<string>();
      const runs = [first, second].map((d) =>
        latest.run(
          () => d.promise,
          (value) => shown.push(`answer ${value}`),
          (error) => shown.push(`failure ${String(error)}`),
        ),
      );
      c.settle(first, second);
      await Promise.all(runs);
      expect(shown, c.name).toEqual(c.shown);
    }
  });

  it('drops what a request begun before a drop answers or fails, and keeps the one begun after it', async () => {
    type Pending = ReturnType<typeof deferred<string>>;
    const cases: [string, (pending: Pending) => void][] = [
      ['answered', (d) => d.resolve('old')],
      ['failed', (d) => d.reject('gone')],
    ];
    for (const [name, settle] of cases) {
      const latest = new LatestRequest();
      const shown: string[] = [];
      const pending = deferred<string>();
      const run = latest.run(() => pending.promise, (value) => shown.push(`answer ${value}`), (error) => shown.push(`failure ${String(error)}`));
      latest.drop();
      settle(pending);
      await run;
      await latest.run(() => Promise.resolve('new'), (value) => shown.push(`answer ${value}`));
      expect(shown, name).toEqual(['answer new']);
    }
  });

  it('passes a request that throws before it returns a promise to the failure', async () => {
    const failed = vi.fn();
    await new LatestRequest().run(() => {
      throw new Error('no bridge');
    }, vi.fn(), failed);
    expect(failed).toHaveBeenCalledWith(new Error('no bridge'));
  });

  // A page asks for the list of one period, the report of one query, the review of one day: it
  // shows the answer and the failure of what it shows now only.
  describe('keyed by what was asked for', () => {
    type Pending = ReturnType<typeof deferred<string>>;
    const seen = (request: KeyedRequest<string>, key: string) =>
      request.failedFor(key) ? 'failed' : (request.answerFor(key) ?? 'loading');

    it.each<[string, (ask: (key: string) => Pending, request: KeyedRequest<string>) => Promise<void>, Record<string, string>]>([
      ['an answer is one for its own key only', async (ask) => {
        ask('may').resolve('may rows');
      }, { may: 'may rows', june: 'loading' }],
      ['a failure shows for its key', async (ask) => {
        ask('may').reject('store busy');
      }, { may: 'failed', june: 'loading' }],
      ['the same key asked again keeps its failure until it answers', async (ask) => {
        ask('may').reject('store busy');
        await Promise.resolve();
        ask('may');
      }, { may: 'failed' }],
      ['another key asked since a failure shows the loading state on going back', async (ask) => {
        ask('may').reject('store busy');
        await Promise.resolve();
        ask('june');
        ask('may');
      }, { may: 'loading', june: 'loading' }],
      ['an answer after a failure of the same key replaces it', async (ask) => {
        ask('may').reject('store busy');
        await Promise.resolve();
        ask('may').resolve('may rows');
      }, { may: 'may rows' }],
      ['an earlier key answering after the later one is dropped', async (ask) => {
        const may = ask('may');
        ask('june').resolve('june rows');
        await Promise.resolve();
        may.resolve('may rows');
      }, { may: 'loading', june: 'june rows' }],
      ['an earlier request failing after the later one answered is dropped', async (ask) => {
        const first = ask('may');
        ask('may').resolve('new rows');
        await Promise.resolve();
        first.reject('store busy');
      }, { may: 'new rows' }],
      ['an answer shown here drops what was asked for before it', async (ask, request) => {
        const asked = ask('may');
        request.show('may', 'accepted rows');
        asked.resolve('old rows');
      }, { may: 'accepted rows' }],
      ['a change answering after a request begun since answered shows nothing', async (ask, request) => {
        const mark = request.mark();
        ask('may').resolve('rows after both hides');
        await new Promise((resolve) => setTimeout(resolve, 0));
        request.show('may', 'rows after the first hide', mark);
      }, { may: 'rows after both hides' }],
      ['of two changes answered in the other order the later one shows', async (_ask, request) => {
        const first = request.mark();
        const second = request.mark();
        request.show('may', 'rows after both hides', second);
        request.show('may', 'rows after the first hide', first);
      }, { may: 'rows after both hides' }],
      ['an answer shown here replaces a failure and drops a failure asked for before it', async (ask, request) => {
        ask('may').reject('store busy');
        await Promise.resolve();
        const asked = ask('may');
        request.show('may', 'accepted rows');
        asked.reject('store busy');
      }, { may: 'accepted rows' }],
    ])('%s', async (_name, steps, expected) => {
      const request = new KeyedRequest<string>();
      const ask = (key: string) => {
        const pending = deferred<string>();
        void request.run(key, () => pending.promise);
        return pending;
      };
      await steps(ask, request);
      // The requests settled are through; the ones still open stay so.
      await new Promise((resolve) => setTimeout(resolve, 0));
      for (const [key, shown] of Object.entries(expected)) expect(seen(request, key), key).toBe(shown);
    });

    it('hands the failure of the request begun last to its caller, and none of an earlier one', async () => {
      const request = new KeyedRequest<string>();
      const failed = vi.fn();
      const first = deferred<string>();
      const second = deferred<string>();
      const runs = [request.run('may', () => first.promise, failed), request.run('june', () => second.promise, failed)];
      first.reject('gone');
      second.reject('store busy');
      await Promise.all(runs);
      expect(failed.mock.calls).toEqual([['store busy']]);
      expect([request.failedFor('may'), request.failedFor('june')]).toEqual([false, true]);
    });
  });
});

describe('app glyph motions', () => {
  it('reduces unsupported motions to none', () => {
    expect(effectiveMotion('zuruz', 'idle')).toBe('none');
    expect(effectiveMotion('rure', 'ringing')).toBe('none');
    expect(effectiveMotion('zar', 'connecting')).toBe('connecting');
    expect(effectiveMotion('rure', 'now')).toBe('now');
    expect(effectiveMotion('rure', 'reminder')).toBe('reminder');
    expect(effectiveMotion('riri', 'recording')).toBe('recording');
    expect(effectiveMotion('rure', undefined)).toBe('none');
    expect(dotFillClass('zar', 'off', 'ink')).toBe('fill-meta');
    expect(dotFillClass('rure', 'idle', 'ink')).toBe('fill-ink');
    expect(dotFillClass('riri', 'idle', 'accent')).toBe('fill-accent');
  });
});
