// The suite in the main palette: items for the hits of the suite search, the commands the other
// apps offer, the texts of action outcomes and the proposals made from a typed sentence.

import type { IntentAvailabilityView, IntentProposal, PaletteItem, PaletteProvider, Tone } from '../../../kit/palette/palette';
import type {
  ContactPresence,
  IntentAvailability,
  JsonObject,
  ResolvedIntent,
  SuiteActionRef,
  SuiteActionResult,
  SuiteApp,
  SuiteCommand,
  SuiteSearchHit,
} from '../../../core/wire';
import { countedKey } from '../../format';

export const suiteAppLabels: Record<SuiteApp, string> = { rure: 'Rure', riri: 'riri', zuruz: 'zuruz', zar: 'Zar', core: 'rerud' };
export const suiteApps: SuiteApp[] = ['rure', 'riri', 'zuruz', 'zar'];
/** The kinds the suite search finds, each with the app that owns it, in the order of their groups. */
export const suiteSearchKinds: { kind: string; app: SuiteApp }[] = [
  { kind: 'contact', app: 'zar' },
  { kind: 'timeentry', app: 'rure' },
  { kind: 'meeting', app: 'riri' },
  { kind: 'task', app: 'riri' },
  { kind: 'decision', app: 'riri' },
  { kind: 'call', app: 'zar' },
  { kind: 'invoice', app: 'zuruz' },
  { kind: 'expense', app: 'zuruz' },
];

export const isSuiteApp = (app: unknown): app is SuiteApp => typeof app === 'string' && Object.hasOwn(suiteAppLabels, app);
export const appLabel = (app: string): string => (isSuiteApp(app) ? suiteAppLabels[app] : app);

/** What the suite items need from the window: texts, formats and the calls they make. */
export interface SuiteContext {
  language: 'de' | 'en';
  /** The UI text of a key. */
  uiText: (key: string, ...args: unknown[]) => string;
  formatDate: (text: string) => string;
  formatDuration: (seconds: number) => string;
  formatMoney: (amount: number, currency: string) => string;
  openExternal: (link: string) => Promise<unknown>;
  invoke: (actionId: string, paramsJson: string) => Promise<SuiteActionResult>;
  askLink: (rowId: string) => Promise<unknown>;
  runOwn: (actionId: string, paramsJson: string) => Promise<string>;
  toast: (text: string) => void;
  errorText: (error: unknown) => string;
  now: () => number;
}

/** A suite text: "main.palette.suite." plus the key, with the few keys that live elsewhere. */
export function suiteText(ctx: Pick<SuiteContext, 'uiText'>, key: string, ...args: unknown[]): string {
  if (key === 'notInstalled') return ctx.uiText('main.palette.suite.refused', ...args);
  if (key === 'commands') return ctx.uiText('main.palette.group.commands');
  if (key === 'intent.settings') return `${ctx.uiText('main.page.einstellungen')} › ${ctx.uiText('settings.pane.agents')}`;
  if (key.startsWith('intent.')) return ctx.uiText(`main.palette.${key}`, ...args);
  return ctx.uiText(`main.palette.suite.${key}`, ...args);
}

const trimmed = (line: string | null | undefined) => (line ?? '').trim();

/** The toast after a suite action: by outcome, with the app's label and the app's line. */
export function suiteOutcomeText(ctx: Pick<SuiteContext, 'uiText'>, result: SuiteActionResult): string {
  const app = appLabel(result.app);
  const line = trimmed(result.line);
  switch (result.outcome) {
    case 'done':
      return suiteText(ctx, 'result', app, line || suiteText(ctx, 'doneLine'));
    case 'failed':
    case 'invalidParams':
      return suiteText(ctx, 'result', app, line || suiteText(ctx, 'failedLine'));
    case 'queued':
      return suiteText(ctx, 'queued', app);
    case 'timerRunning':
      return suiteText(ctx, 'result', app, line ? suiteText(ctx, 'timerRunning', line) : suiteText(ctx, 'timerRunningUnnamed'));
    default:
      return suiteText(ctx, 'notInstalled', app);
  }
}

const deepLinkPattern = /^(rure|zuruz|riri):\/\/[A-Za-z0-9_./?=&%-]+$/i;
/** Whether a hit's link may be handed to the desktop: only the suite apps' own schemes. */
export const openableLink = (link: string | null | undefined): link is string => Boolean(link) && deepLinkPattern.test(link!);

async function report(ctx: SuiteContext, work: () => Promise<string | null>): Promise<void> {
  try {
    const text = await work();
    if (text) ctx.toast(text);
  } catch (error) {
    ctx.toast(ctx.errorText(error));
  }
}

function invokeAction(ctx: SuiteContext, actionId: string, paramsJson: string, done?: (r: SuiteActionResult) => string | null) {
  return report(ctx, async () => {
    const result = await ctx.invoke(actionId, paramsJson);
    return (result.outcome === 'done' && done?.(result)) || suiteOutcomeText(ctx, result);
  });
}

// Commands --------------------------------------------------------------------------------------

export function suiteCommandItem(ctx: SuiteContext, row: SuiteCommand): PaletteItem | null {
  if (!isSuiteApp(row.app)) return null;
  const app = appLabel(row.app);
  const meta = row.asks
    ? suiteText(ctx, 'asks', app)
    : [row.client ?? '', row.running || row.startsInBackground ? suiteText(ctx, 'runsIn', app) : suiteText(ctx, 'waits', app)]
        .filter(Boolean)
        .join(' · ');
  return {
    id: `suite-cmd:${row.id}`,
    title: row.title,
    meta,
    glyph: row.asks ? '+' : '▶',
    keywords: [app, row.client ?? ''].filter(Boolean),
    startsInBackground: row.startsInBackground,
    run: () =>
      row.asks
        ? report(ctx, async () => {
            await ctx.askLink(row.id);
            return null;
          })
        : invokeAction(ctx, row.actionId, row.paramsJson),
  };
}

// Search hits -----------------------------------------------------------------------------------

const invoiceStates: Record<string, Tone> = { draft: 'dashed', final: 'outlined', sent: 'outlined', paid: 'done', canceled: 'void' };

function openHit(ctx: SuiteContext, hit: SuiteSearchHit): () => Promise<void> {
  const app = appLabel(hit.app);
  return async () => {
    if (!openableLink(hit.deepLink)) {
      ctx.toast(suiteText(ctx, 'viewOnly', app));
      return;
    }
    try {
      await ctx.openExternal(hit.deepLink);
    } catch (error) {
      ctx.toast(ctx.errorText(error));
    }
  };
}

/** An item for a hit of a kind other than contact; null for hits of an unknown app or kind. */
export function suiteHitItem(ctx: SuiteContext, hit: SuiteSearchHit): PaletteItem | null {
  if (!isSuiteApp(hit.app) || !suiteSearchKinds.some((k) => k.kind === hit.kind) || hit.kind === 'contact') return null;
  const f = hit.facts;
  const date = (t: string | null | undefined) => (t ? ctx.formatDate(t) : '');
  const duration = (seconds: number | null | undefined) => (typeof seconds === 'number' ? ctx.formatDuration(seconds) : '');
  const amount = (cents: number | null, currency: string | null) => (typeof cents === 'number' ? ctx.formatMoney(cents / 100, currency || 'EUR') : '');
  const fact = (key: string, value: string) => ({ label: suiteText(ctx, `fact.${key}`), value });
  let meta: string[] = [];
  let value = '';
  let facts: { label: string; value: string }[] = [];
  let status: { text: string; tone: Tone } | null = null;
  switch (f.type) {
    case 'meeting': {
      const attendees = f.attendeeCount > 0 ? String(f.attendeeCount) : '';
      meta = [date(f.start), attendees ? suiteText(ctx, countedKey('attendees', f.attendeeCount), f.attendeeCount) : ''];
      value = duration(f.durationSeconds);
      facts = [fact('date', date(f.start)), fact('duration', value), fact('attendees', attendees)];
      break;
    }
    case 'task':
      meta = [f.assignee ?? '', f.meeting?.title ?? ''];
      facts = [fact('assignee', f.assignee ?? ''), fact('meeting', f.meeting?.title ?? ''), fact('date', date(f.meeting?.start))];
      if (hit.kind === 'task') status = f.done ? { text: suiteText(ctx, 'status.done'), tone: 'done' } : { text: suiteText(ctx, 'status.open'), tone: 'outlined' };
      break;
    case 'timeEntry':
      meta = [date(f.start), f.project ?? '', f.client ?? ''];
      value = typeof f.durationMinutes === 'number' ? ctx.formatDuration(f.durationMinutes * 60) : '';
      facts = [fact('project', f.project ?? ''), fact('client', f.client ?? ''), fact('date', date(f.start)), fact('duration', value)];
      break;
    case 'call':
      meta = [date(f.start), suiteText(ctx, countedKey('attendees', f.participantCount), f.participantCount)];
      value = duration(f.durationSeconds);
      facts = [fact('date', date(f.start)), fact('duration', value), fact('attendees', String(f.participantCount))];
      break;
    case 'invoice': {
      const tone = f.state ? invoiceStates[f.state] : undefined;
      status = tone && f.state ? { text: suiteText(ctx, `status.${f.state}`), tone } : null;
      meta = [f.customer ?? '', status?.text ?? ''];
      value = amount(f.grossCents, f.currencyCode);
      facts = [fact('customer', f.customer ?? ''), fact('amount', value), fact('date', date(f.issueDate)), fact('number', f.number ?? '')];
      break;
    }
    case 'expense':
      meta = [f.vendor ?? '', date(f.date)];
      value = amount(f.grossCents, f.currencyCode);
      facts = [fact('vendor', f.vendor ?? ''), fact('amount', value), fact('date', date(f.date))];
      break;
    default:
      return null;
  }
  const app = appLabel(hit.app);
  const run = openHit(ctx, hit);
  const openable = openableLink(hit.deepLink);
  const shown = facts.filter((x) => x.value).slice(0, 4);
  return {
    id: `suite:${hit.urn}`,
    title: hit.title,
    meta: meta.filter(Boolean).join(' · '),
    value: value || undefined,
    glyph: suiteText(ctx, `glyph.${hit.kind}`),
    keywords: shown.map((x) => x.value),
    run,
    preview: {
      kind: suiteText(ctx, `kind.${hit.kind}`),
      app: hit.app,
      facts: shown,
      status,
      actions: [openable ? { label: suiteText(ctx, 'openIn', app), run: () => void run() } : { label: suiteText(ctx, 'viewOnly', app), disabled: true }],
    },
  };
}

/** The ids of the actions Zar offers on a contact hit. */
export const contactActionIds = { knock: 'zar.knockContact', chat: 'zar.openContactChat' } as const;

const presenceTones: Record<ContactPresence, Tone> = { available: 'done', busy: 'outlined', dnd: 'outlined', away: 'muted' };

/** The label of an action in the UI language, with the other language and the plain title as fallbacks. */
export function actionLabel(language: 'de' | 'en', action: { title: string; titleDe: string | null; titleEn: string | null }): string {
  const [first, second] = language === 'de' ? [action.titleDe, action.titleEn] : [action.titleEn, action.titleDe];
  return first || second || action.title;
}

export function contactHitItem(ctx: SuiteContext, hit: SuiteSearchHit): PaletteItem | null {
  if (hit.facts.type !== 'contact' || hit.app !== 'zar') return null;
  const f = hit.facts;
  const statusText = f.zarRunning ? suiteText(ctx, `contact.${f.status ?? 'unknown'}`) : suiteText(ctx, 'contact.notRunning');
  const zar = suiteAppLabels.zar;
  // Zar offers each action only where it marks it safe, so either may be missing: each is found by its id.
  const knock = hit.actions.find((a) => a.actionId === contactActionIds.knock);
  const chat = hit.actions.find((a) => a.actionId === contactActionIds.chat);
  const act = (action: SuiteActionRef, doneKey: string) => () =>
    invokeAction(ctx, action.actionId, JSON.stringify(action.params ?? {}), () =>
      suiteText(ctx, 'result', zar, suiteText(ctx, doneKey, hit.title)),
    );
  let seen = '';
  if (f.status && f.observedAt) {
    const minutes = Math.floor((ctx.now() - Date.parse(f.observedAt)) / 60_000);
    if (Number.isFinite(minutes)) seen = minutes < 1 ? suiteText(ctx, 'contact.justNow') : suiteText(ctx, 'contact.minutesAgo', minutes);
  }
  const knockRun = knock ? act(knock, 'contact.knocked') : async () => ctx.toast(suiteText(ctx, 'notInstalled', zar));
  const chatItem = chat ? { label: actionLabel(ctx.language, chat), run: act(chat, 'contact.chatOpened') } : undefined;
  return {
    id: `suite:${hit.urn}`,
    title: hit.title,
    meta: statusText,
    glyph: (Array.from(hit.title.trim())[0] ?? '?').toLocaleUpperCase(),
    disabled: !knock,
    run: knockRun,
    enterLabel: suiteText(ctx, 'contact.knockHint'),
    secondary: chatItem,
    preview: {
      kind: suiteText(ctx, 'kind.contact'),
      app: hit.app,
      status: { text: statusText, tone: f.status ? presenceTones[f.status] : 'dashed' },
      facts: [{ label: suiteText(ctx, 'fact.status'), value: seen ? `${statusText} · ${seen}` : statusText }],
      actions: [
        ...(knock ? [{ label: actionLabel(ctx.language, knock), run: () => void knockRun() }] : []),
        ...(chatItem ? [{ label: chatItem.label, run: () => void chatItem.run() }] : []),
      ],
    },
  };
}

// Requests in words -----------------------------------------------------------------------------

export interface PaletteProposal extends IntentProposal {
  actionId: string;
  params: JsonObject;
  adjustInApp: boolean;
}

/** What the palette may offer: the answer of `suite_intent_availability` (none after a failure). */
export function availabilityView(ctx: Pick<SuiteContext, 'uiText'>, a: IntentAvailability | null): IntentAvailabilityView | null {
  if (!a) return null;
  if (a.state === 'cloud') return { state: 'cloud', host: a.host };
  if (a.state === 'ready') return { state: 'ready' };
  if (a.state === 'needsConsent') return { state: 'needsConsent', host: a.host, settings: suiteText(ctx, 'intent.consentSettings') };
  return { state: 'needsModel', settings: a.settings || suiteText(ctx, 'intent.settings'), reason: a.reason };
}

const adjustableActions = ['rure.addTimeEntry', 'rure.createProject'];

export function intentProposalItem(r: ResolvedIntent): PaletteProposal {
  const app = isSuiteApp(r.app) ? r.app : 'rure';
  return {
    id: r.id,
    app,
    title: r.title,
    actionId: r.actionId,
    params: r.params && typeof r.params === 'object' ? r.params : {},
    adjustInApp: r.adjustInApp,
    adjustable: app === 'rure' && r.adjustInApp && adjustableActions.includes(r.actionId),
    facts: (r.facts ?? []).map((f) => ({
      id: f.id,
      label: f.label,
      value: f.value,
      assumed: f.assumed,
      ...(f.choice ? { choice: { options: f.choice.options, value: f.choice.value, note: f.choice.note } } : {}),
    })),
  };
}

/** The proposal with another option of a fact: that parameter set, its label shown, no longer assumed. */
export function chooseOption(p: PaletteProposal, factId: string, value: string): PaletteProposal {
  const fact = p.facts.find((f) => f.id === factId);
  const option = fact?.choice?.options.find((o) => o.value === value);
  if (!fact || !option) return p;
  return {
    ...p,
    params: { ...p.params, [factId]: value },
    facts: p.facts.map((f) =>
      f.id === factId ? { ...f, value: option.label, assumed: false, choice: { ...f.choice!, value } } : f,
    ),
  };
}

/** Runs a confirmed proposal: the own app's action directly, another app's through the suite. */
export function runProposal(ctx: SuiteContext, p: PaletteProposal): Promise<void> {
  const paramsJson = JSON.stringify(p.params);
  if (p.app === 'rure') {
    return report(ctx, async () => {
      const line = trimmed(await ctx.runOwn(p.actionId, paramsJson));
      return suiteText(ctx, 'result', suiteAppLabels.rure, line || suiteText(ctx, 'doneLine'));
    });
  }
  return invokeAction(ctx, p.actionId, paramsJson);
}

/** A parameter as text; other values count as empty. */
export const paramText = (params: JsonObject, key: string): string => (typeof params[key] === 'string' ? (params[key] as string) : '');

// Providers ------------------------------------------------------------------------------------

export interface SuiteApi {
  commands: () => Promise<SuiteCommand[]>;
  search: (query: string) => Promise<SuiteSearchHit[]>;
  refreshContacts: () => Promise<boolean>;
  wait: (ms: number) => Promise<void>;
}

/** Pause before the contacts are searched again after a presence refresh was queued. */
export const contactRefreshDelayMs = 2_500;

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => (pending ??= load());
}

/** One command provider per other app, then one search provider per kind of another app. */
export function suiteProviders(ctx: SuiteContext, api: SuiteApi): PaletteProvider[] {
  const commands = once(api.commands);
  const empty = once(() => api.search(''));
  let lastText: string | null = null;
  let lastSearch: Promise<SuiteSearchHit[]> | null = null;
  const searchFor = (text: string) => {
    if (text !== lastText || !lastSearch) {
      lastText = text;
      lastSearch = api.search(text);
    }
    return lastSearch;
  };
  const out: PaletteProvider[] = [];
  for (const app of suiteApps.filter((a) => a !== 'rure')) {
    out.push({
      id: `suite-cmd:${app}`,
      label: suiteText(ctx, 'commands'),
      kind: 'command',
      app,
      load: () =>
        commands().then((rows) =>
          rows.filter((r) => r.app === app).map((r) => suiteCommandItem(ctx, r)).filter((i): i is PaletteItem => i !== null),
        ),
    });
  }
  for (const { kind, app } of suiteSearchKinds.filter((k) => k.app !== 'rure')) {
    const items = (hits: SuiteSearchHit[]) =>
      hits
        .filter((h) => h.kind === kind && h.app === app)
        .map((h) => (kind === 'contact' ? contactHitItem(ctx, h) : suiteHitItem(ctx, h)))
        .filter((i): i is PaletteItem => i !== null);
    out.push({
      id: `suite:${kind}`,
      label: suiteText(ctx, `group.${kind}`),
      kind: 'content',
      app,
      load: () => empty().then(items),
      query: (text) => searchFor(text).then(items),
      ...(kind === 'contact'
        ? {
            reload: async () => {
              if (!(await api.refreshContacts().catch(() => false))) return empty().then(items);
              await api.wait(contactRefreshDelayMs);
              return api.search('').then(items);
            },
          }
        : {}),
    });
  }
  return out;
}
