// Text lookup for the app's tables (namespace "rure") and the kit's tables (namespace "rerud-ui"),
// the UI language and the formatting locale.

// The tables arrive as JSON text and are parsed on first use: a window reads one language, and
// JSON.parse of a string is far cheaper for the engine than running a bundled object literal of
// some thousand keys before the first frame.
import appEnText from '../../../texts/en.json?raw';
import appDeText from '../../../texts/de.json?raw';
import kitEnText from '../kit/texts/en.json?raw';
import kitDeText from '../kit/texts/de.json?raw';
import { isolatedName } from '../kit/names';

export type Language = 'de' | 'en';
type Table = Record<string, string>;

/** The tables of one namespace, each parsed from its text when first read. */
class TextTables {
  #texts: Record<Language, string>;
  #parsed: Partial<Record<Language, Table>> = {};
  constructor(texts: Record<Language, string>) {
    this.#texts = texts;
  }
  get(lang: Language): Table {
    return (this.#parsed[lang] ??= JSON.parse(this.#texts[lang]) as Table);
  }
}

const appTables = new TextTables({ en: appEnText, de: appDeText });
const kitTables = new TextTables({ en: kitEnText, de: kitDeText });

export interface ShellLocale {
  tag: string;
  firstWeekday: number;
  hourCycle: string;
}

const catalog = $state({ language: 'en' as Language, counter: 0 });
const locale = $state({ current: null as ShellLocale | null });

function readLanguage(): Language {
  // Reading the counter makes every lookup depend on language changes.
  void catalog.counter;
  return catalog.language;
}

/** "de" when the browser's first preferred language starts with "de", otherwise "en". */
export function browserLanguage(): Language {
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  const first = nav?.languages && nav.languages.length > 0 ? nav.languages[0] : nav?.language;
  return typeof first === 'string' && first.toLowerCase().startsWith('de') ? 'de' : 'en';
}

function applyDocumentLang(lang: Language): void {
  const doc = (globalThis as { document?: Document }).document;
  // Set only when it changes: the mini timer's page passes its language with every state it gets.
  if (doc?.documentElement && doc.documentElement.lang !== lang) doc.documentElement.lang = lang;
}

/** Switches the catalogue: "de" and "en" are taken, anything else means the browser's language. */
export function setUiLanguage(value: unknown): void {
  const lang: Language = value === 'de' || value === 'en' ? value : browserLanguage();
  if (lang !== catalog.language) {
    catalog.language = lang;
    catalog.counter += 1;
  }
  applyDocumentLang(lang);
}

/** Sets the catalogue to the browser's language; called once when the core piece starts. */
export function initTexts(): void {
  catalog.language = browserLanguage();
  catalog.counter += 1;
  applyDocumentLang(catalog.language);
}

export function currentLanguage(): Language {
  return readLanguage() === 'en' ? 'en' : 'de';
}
export const uiLanguage = currentLanguage;

const placeholder = /%(?:(\d+)\$)?(?:ll|l)?([@dfis])|%%/g;

/** Fills native-style placeholders ("%@", "%lld", "%1$@", …) left to right; "%%" becomes "%". */
export function formatPlaceholders(text: string, args: readonly unknown[]): string {
  let next = 0;
  return text.replace(placeholder, (match, position?: string) => {
    if (match === '%%') return '%';
    let value: unknown;
    if (position !== undefined) {
      value = args[Number(position) - 1];
    } else {
      value = args[next];
      next += 1;
    }
    return value === null || value === undefined ? '' : String(value);
  });
}

function lookup(tables: TextTables, key: string): string {
  const own = tables.get(readLanguage());
  if (Object.prototype.hasOwnProperty.call(own, key)) return own[key];
  const en = tables.get('en');
  if (Object.prototype.hasOwnProperty.call(en, key)) return en[key];
  return key;
}

/** A text given to fill a placeholder: a name that is written right to left or carries direction
 * marks is isolated, so it cannot reorder the words, quotes and figures of the text around it. */
const filled = (value: unknown) => (typeof value === 'string' ? isolatedName(value) : value);

/** The app text of `key` in the current language with its placeholders filled from `args`. */
export function uiText(key: string, ...args: unknown[]): string {
  const text = lookup(appTables, key);
  if (args.length === 0) return text.replace(/%%/g, '%');
  return formatPlaceholders(text, args.map(filled));
}

/** A text kept to be shown for a while: a fixed one (a name, an error the program wrote), or a
 * function that writes it in the UI language of the moment, so a toast or a message beside a field
 * still shown when the language is switched reads in the new one. */
export type LiveText = string | (() => string);

/** The text a `LiveText` reads now. */
export function writtenText(text: LiveText): string {
  return typeof text === 'function' ? text() : text;
}

/** The key of a counted text's form for `count`: ".one" for 1, else ".other". */
export function countedKey(key: string, count: number): string {
  return `${key}.${count === 1 ? 'one' : 'other'}`;
}

/** The kit text of `key`; named placeholders ("{name}") present in `params` are filled. */
export function kitText(key: string, params?: Record<string, unknown>): string {
  const text = lookup(kitTables, key);
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (match, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(filled(params[name])) : match,
  );
}

/** The language whose app table writes `key` as `text`, the current one tried first; null when
 * neither does. A window whose texts the program writes (the mini timer's) tells by one of them
 * which language they are in. */
export function languageWriting(key: string, text: string): Language | null {
  const current = readLanguage();
  for (const lang of [current, current === 'de' ? 'en' : 'de'] as const) {
    const table = appTables.get(lang);
    if (Object.hasOwn(table, key) && table[key] === text) return lang;
  }
  return null;
}

export const textCatalog = {
  has(key: string): boolean {
    const lang = readLanguage();
    return Object.hasOwn(appTables.get(lang), key) || Object.hasOwn(appTables.get('en'), key);
  },
};

export const shellLocale = {
  get current(): ShellLocale | null {
    return locale.current;
  },
};

/** Replaces the shell locale only when one of its three facts differs. */
export function setShellLocale(next: ShellLocale | null): void {
  const cur = locale.current;
  if (next === null) return;
  if (
    cur &&
    cur.tag === next.tag &&
    cur.firstWeekday === next.firstWeekday &&
    cur.hourCycle === next.hourCycle
  ) {
    return;
  }
  locale.current = { tag: next.tag, firstWeekday: next.firstWeekday, hourCycle: next.hourCycle };
}

const weekdayCodes = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];

function regionOf(tag: string): string | null | undefined {
  try {
    const loc = new Intl.Locale(tag);
    return loc.region ?? null;
  } catch {
    return undefined;
  }
}

/** The locale tag for dates, times and numbers: UI language plus the user's region and prefs. */
export function localeTag(): string {
  const lang = uiLanguage();
  const fallback = lang === 'de' ? 'de-DE' : 'en-US';
  const shell = locale.current;
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  const base = shell?.tag || nav?.language || fallback;
  const region = regionOf(base);
  const tag = region ? `${lang}-${region}` : fallback;
  if (!shell) return tag;
  const day =
    Number.isInteger(shell.firstWeekday) && shell.firstWeekday >= 1 && shell.firstWeekday <= 7
      ? weekdayCodes[shell.firstWeekday - 1]
      : 'mon';
  return `${tag}-u-fw-${day}-hc-${shell.hourCycle}`;
}

/** Test hook: resets language and locale to a known state. */
export function resetTextsForTests(lang: Language = 'en'): void {
  catalog.language = lang;
  catalog.counter += 1;
  locale.current = null;
}
