import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  browserLanguage,
  formatPlaceholders,
  kitText,
  languageWriting,
  localeTag,
  resetTextsForTests,
  setShellLocale,
  setUiLanguage,
  textCatalog,
  uiText,
} from '../../src/core/texts.svelte';
import en from '../../../texts/en.json';
import de from '../../../texts/de.json';
import kitEn from '../../src/kit/texts/en.json';
import kitDe from '../../src/kit/texts/de.json';
import { countedKey } from '../../src/views/format';
import { suiteText } from '../../src/views/main/palette/suite';

beforeEach(() => resetTextsForTests('en'));

// App texts take "%@" and "%lld" arguments (in turn or numbered as "%1$@"); kit texts and a few app texts
// take a name in braces.
describe.each([
  ['app', en as Record<string, string>, de as Record<string, string>],
  ['kit', kitEn as Record<string, string>, kitDe as Record<string, string>],
])('%s text tables', (_, english, german) => {
  it('hold the same keys in both languages, each a non-empty text', () => {
    expect(Object.keys(german)).toEqual(Object.keys(english));
    for (const t of [...Object.values(english), ...Object.values(german)]) expect(typeof t === 'string' && t.length > 0).toBe(true);
  });

  it('give both languages of a text the same placeholders', () => {
    // Positional and sequential forms name the same arguments: "%1$@ %2$lld" equals "%@ %lld".
    const slots = (text: string) => {
      let next = 0;
      const numbered = [...text.matchAll(/%(?:(\d+)\$)?(?:ll|l)?([@dfis])/g)].map(
        (m) => `${m[1] ?? ++next}:${m[2] === 'i' ? 'd' : m[2]}`,
      );
      const named = [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]);
      return [...numbered, ...named].sort();
    };
    const differing = Object.keys(english).filter((key) => slots(english[key]).join() !== slots(german[key] ?? '').join());
    expect(differing).toEqual([]);
  });
});

describe('keys named in the sources', () => {
  // A key missing from its table shows as the key itself, so every key a view names literally must be there.
  const sources = import.meta.glob('../../src/**/*.{ts,svelte}', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
  const app = [en, de] as Record<string, string>[];
  const kit = [kitEn, kitDe] as Record<string, string>[];
  const inEither = (...tables: Record<string, string>[][]) => (key: string) => tables.some((both) => both.every((t) => key in t));
  const itself = (key: string) => [key];
  // A counted text is named by its stem; a count of one shows its ".one" form, any other its ".other".
  const forms = (stem: string) => [countedKey(stem, 1), countedKey(stem, 2)];
  // The palette names suite texts below "main.palette.suite.", a few elsewhere.
  const suiteKeys = (key: string) => {
    const keys: string[] = [];
    suiteText({ uiText: (full) => (keys.push(full), '') }, key);
    return keys;
  };
  it.each([
    ['uiText', /\buiText\(\s*'([^'$]+)'/g, itself, inEither(app)],
    ['kitText', /\bkitText\(\s*'([^'$]+)'/g, itself, inEither(kit)],
    ['countedText', /\bcountedText\(\s*'([^'$]+)'/g, forms, inEither(app)],
    ['countedKey', /(?<!suiteText\(\s*\w+,\s*)\bcountedKey\(\s*'([^'$]+)'/g, forms, inEither(app)],
    ['suiteText', /\bsuiteText\(\s*\w+,\s*'([^'$]+)'/g, suiteKeys, inEither(app)],
    [
      'suiteText of a count',
      /\bsuiteText\(\s*\w+,\s*countedKey\(\s*'([^'$]+)'/g,
      (stem: string) => forms(stem).flatMap(suiteKeys),
      inEither(app),
    ],
    // Helpers handed a lookup as "text" serve either table.
    ['text', /\btext\(\s*'([^'$]+)'/g, itself, inEither(app, kit)],
  ])('%s names only keys of its table, in both languages', (_, named, keysOf, holds) => {
    expect(sources).toHaveProperty(['../../src/kit/frames/StepsCard.svelte']);
    const missing = Object.entries(sources).flatMap(([file, text]) =>
      [...text.matchAll(named)]
        .flatMap((m) => keysOf(m[1]))
        .filter((key) => !holds(key))
        .map((key) => `${file}: ${key}`),
    );
    expect(missing).toEqual([]);
  });

  // Views build these keys from a name the native side writes; each name it can send must have
  // its text, or the view shows the key.
  it.each([
    ['main.entries.source.', ['timer', 'manual', 'riri', 'backfill', 'import']],
    ['settings.general.shortcut.status.', ['active', 'activePortal', 'rejected', 'unavailable', 'disabled']],
    ['settings.general.appearance.', ['system', 'light', 'dark']],
    ['settings.general.panel.mode.', ['auto', 'popover', 'window']],
    ['settings.general.panel.trayLabel.', ['taskAndTime', 'timeOnly', 'off']],
    ['billing.rounding.mode.', ['up', 'down', 'nearest']],
    ['reports.budget.', ['onTrack', 'tight', 'over']],
    ['main.review.kind.', ['activity', 'gap', 'meeting', 'aiSession']],
    ['webhook.delivery.', ['pending', 'delivered', 'retrying', 'failed']],
    ['main.page.', ['heute', 'eintraege', 'berichte', 'kunden', 'einstellungen']],
    [
      'settings.pane.',
      ['general', 'tray', 'shortcuts', 'tracking', 'agents', 'suite', 'companion', 'mcp', 'webhooks', 'backup', 'reset', 'help', 'about'],
    ],
  ])('%s has a text for every name the native side writes', (prefix, names) => {
    for (const table of [en, de] as Record<string, string>[]) {
      expect(names.filter((name) => !(prefix + name in table))).toEqual([]);
    }
  });
});

describe('uiText', () => {
  it('fills placeholders only when arguments are given', () => {
    setUiLanguage('de');
    expect(uiText('archive.archivedOn', '12.03.2025')).toBe('Archiviert am 12.03.2025');
    expect(uiText('archive.archivedOn')).toBe('Archiviert am %@');
    expect(uiText('archive.archivedOn', null)).toBe('Archiviert am ');
  });
  // A quoted name that leaves an override open would turn the words after it around; a Hebrew
  // one would take the closing quote with it. Numbers and other names are filled as they are.
  it.each([
    ['a Latin name', ['main.kunden.flow.archived', 'ACME'], '“ACME” archived'],
    ['a name with an override left open', ['main.kunden.flow.archived', 'ACME\u202E'], '“\u2068ACME\u202E\u2069” archived'],
    ['a Hebrew name', ['main.delete.one.done', 'פגישה'], 'Entry “\u2068פגישה\u2069” deleted'],
    ['a number', ['main.badge.unassigned.other', 3], '3 entries without a project'],
  ])('isolates %s it fills in', (_, [key, arg], shown) => {
    expect(uiText(key as string, arg)).toBe(shown);
  });
  it('isolates a kit text\'s named value that sets a direction', () => {
    expect(kitText('companion.pairedWith', { device: 'טלפון' })).toBe('Paired with \u2068טלפון\u2069');
    expect(kitText('companion.pairedWith', { device: 'Pixel 8' })).toBe('Paired with Pixel 8');
  });
  it('falls back to English and then to the key', () => {
    setUiLanguage('de');
    expect(uiText('no.such.key')).toBe('no.such.key');
    expect(textCatalog.has('common.retry')).toBe(true);
    expect(textCatalog.has('no.such.key')).toBe(false);
    // Names every object answers to are no keys of the tables.
    for (const name of ['toString', 'constructor', '__proto__', 'hasOwnProperty']) {
      expect(textCatalog.has(name)).toBe(false);
      expect(uiText(name)).toBe(name);
    }
  });
});

describe('formatPlaceholders', () => {
  it.each([
    ['%2$@ … %1$@', ['a', 'b'], 'b … a'],
    ['%lld of %lld', [3, 1234], '3 of 1234'],
    ['%@ and %@', ['x'], 'x and '],
    ['100 %%', [1], '100 %'],
    ['%1$lld + %@ + %@', [7, 'a', 'b'], '7 + 7 + a'],
    ['%d %i %f %s', [1, 2, 3, 4], '1 2 3 4'],
  ])('%s', (text, args, expected) => {
    expect(formatPlaceholders(text, args)).toBe(expected);
  });
  it('turns %% into % without arguments', () => {
    expect(uiText('key %% literal')).toBe('key % literal');
  });
});

describe('kitText', () => {
  it('fills named placeholders that have values and keeps the others', () => {
    expect(kitText('common.nOfM', { index: 2 })).toBe('2 of {total}');
    expect(kitText('common.nOfM', { index: 0, total: 0 })).toBe('0 of 0');
    setUiLanguage('de');
    expect(kitText('common.nOfM', { index: 1, total: 3 })).toBe('1 von 3');
  });

  // A spinner's or the palette's loading text stands beside the pages' own in one window.
  it.each(['en', 'de'] as const)('reads a loading text in %s as the app does', (lang) => {
    setUiLanguage(lang);
    expect([kitText('common.loading'), kitText('palette.loading')]).toEqual([uiText('common.loading'), uiText('common.loading')]);
  });
});

describe('language', () => {
  it('follows the browser for anything but de and en', () => {
    const nav = vi.spyOn(navigator, 'languages', 'get');
    nav.mockReturnValue(['de-AT']);
    expect(browserLanguage()).toBe('de');
    setUiLanguage('system');
    expect(uiText('common.retry')).toBe('Erneut versuchen');
    expect(document.documentElement.lang).toBe('de');
    nav.mockReturnValue(['fr-FR']);
    expect(browserLanguage()).toBe('en');
    setUiLanguage(undefined);
    expect(uiText('common.retry')).toBe('Try again');
    // A language the user chose wins over the browser's.
    nav.mockReturnValue(['de-DE']);
    setUiLanguage('en');
    expect(uiText('common.retry')).toBe('Try again');
    expect(document.documentElement.lang).toBe('en');
    nav.mockRestore();
  });
  it.each([
    [['DE-ch', 'en'], 'en-US', 'de'],
    [['en-GB', 'de-DE'], 'de-DE', 'en'],
    [[], 'de-AT', 'de'],
    [[], 'fr', 'en'],
  ])('browser languages %j with language %s give %s', (languages, language, expected) => {
    const list = vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
    const single = vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
    expect(browserLanguage()).toBe(expected);
    list.mockRestore();
    single.mockRestore();
  });
  it.each([
    ['en', 'Timer und Projekte', 'de'],
    ['de', 'Timers and projects', 'en'],
    ['de', 'Timer und Projekte', 'de'],
    // A text that neither table writes under the key, or the other key's text, names no language.
    ['en', 'Timers & projects', null],
    ['en', 'Läuft', null],
  ] as const)('in %s, "%s" under the mini timer\'s toggle key is written in %s', (current, text, expected) => {
    resetTextsForTests(current);
    expect(languageWriting('miniTimer.list.toggle', text)).toBe(expected);
  });
});

describe('localeTag', () => {
  it('combines the UI language with the region and the shell preferences', () => {
    setUiLanguage('en');
    setShellLocale({ tag: 'de-DE', firstWeekday: 2, hourCycle: 'h23' });
    expect(localeTag()).toBe('en-DE-u-fw-mon-hc-h23');
    setUiLanguage('de');
    setShellLocale({ tag: 'en-US', firstWeekday: 1, hourCycle: 'h12' });
    expect(localeTag()).toBe('de-US-u-fw-sun-hc-h12');
    setShellLocale({ tag: 'de', firstWeekday: 9, hourCycle: 'h23' });
    expect(localeTag()).toBe('de-DE-u-fw-mon-hc-h23');
    setShellLocale({ tag: '%%%', firstWeekday: 7, hourCycle: 'h23' });
    expect(localeTag()).toBe('de-DE-u-fw-sat-hc-h23');
    setShellLocale({ tag: 'de-AT', firstWeekday: 0, hourCycle: 'h23' });
    expect(localeTag()).toBe('de-AT-u-fw-mon-hc-h23');
  });
  it.each([
    [{ tag: 'de-CH', firstWeekday: 2, hourCycle: 'h23' }, 'en-CH-u-fw-mon-hc-h23'],
    [{ tag: 'de-DE', firstWeekday: 1, hourCycle: 'h23' }, 'en-DE-u-fw-sun-hc-h23'],
    [{ tag: 'de-DE', firstWeekday: 2, hourCycle: 'h12' }, 'en-DE-u-fw-mon-hc-h12'],
  ])('follows a change of one shell fact alone: %j', (next, expected) => {
    setUiLanguage('en');
    setShellLocale({ tag: 'de-DE', firstWeekday: 2, hourCycle: 'h23' });
    expect(localeTag()).toBe('en-DE-u-fw-mon-hc-h23');
    setShellLocale(next);
    expect(localeTag()).toBe(expected);
  });
  it('without a shell locale uses the browser language and no extension', () => {
    setUiLanguage('en');
    const spy = vi.spyOn(navigator, 'language', 'get').mockReturnValue('de-CH');
    expect(localeTag()).toBe('en-CH');
    spy.mockRestore();
  });
});
