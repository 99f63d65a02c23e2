// Development mock: the suite commands of the main window's palette in the native shapes. A small
// suite graph (contacts, meetings, tasks, decisions, calls, invoices, receipts), the commands the
// other apps offer, a keyword resolver for typed sentences and the four own actions. Switches:
// "suiteGraph=none" (no suite container), "suiteGraph=fail" (graph errors), "intent=none|consent|ready"
// (availability), "suiteOutcome=<outcome>" (what every other app answers).

import type {
  CommandResults,
  IntentAvailability,
  JsonObject,
  ResolvedIntent,
  SuiteActionResult,
  SuiteApp,
  SuiteCommand,
  SuiteSearchHit,
} from '../core/wire';

type Args = Record<string, any>;
type Handler = (args: Args) => unknown;
type PaletteCommand =
  | 'suite_search'
  | 'suite_commands'
  | 'open_suite_ask_link'
  | 'refresh_suite_contacts'
  | 'invoke_suite_action'
  | 'suite_intent_availability'
  | 'resolve_sentence'
  | 'run_suite_own_action';
type PaletteHandlers = { [K in PaletteCommand]: (args: Args) => CommandResults[K] | Promise<CommandResults[K]> };

export interface PaletteMockHost {
  param: (name: string) => string | null;
  german: boolean;
  /** The UI text of a key (in the mock's language), with arguments. */
  text: (key: string, ...args: unknown[]) => string;
  /** The other handlers, read when a command runs (own actions go through them). */
  handlers: () => Record<string, Handler>;
}

const PARAMS_MAX = 16_384;
// What the program's suite search reads of a query: one longer than 500 characters finds nothing;
// of the first 256 characters the first 8 words count, each with its first 64 characters, and
// every one of them must begin a word of the hit.
const QUERY_MAX = 500;
const QUERY_LOOKED_AT = 256;
const QUERY_WORDS = 8;
const QUERY_WORD_CHARS = 64;
const OWN_ACTIONS = ['rure.stopTimer', 'rure.quickTrack', 'rure.addTimeEntry', 'rure.createProject'];
const OTHER_ACTIONS: Record<string, SuiteApp> = {
  'zar.knockContact': 'zar',
  'zar.openContactChat': 'zar',
  'zar.refreshContactStatus': 'zar',
  'riri.createTask': 'riri',
  'riri.scheduleMeeting': 'riri',
  'zuruz.createInvoice': 'zuruz',
  'zuruz.addExpense': 'zuruz',
};
const APPS: SuiteApp[] = ['riri', 'rure', 'zuruz', 'core', 'zar'];

/** A required text argument, refused with the native decoder's words. */
function textArg(command: string, a: Args, key: string): string {
  if (!Object.hasOwn(a, key) || a[key] === undefined) {
    throw `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
  }
  const value = a[key];
  if (typeof value !== 'string') {
    const found = value === null ? 'null' : Array.isArray(value) ? 'sequence' : typeof value === 'number' ? `integer \`${value}\`` : typeof value;
    throw `invalid args \`${key}\` for command \`${command}\`: invalid type: ${found}, expected a string`;
  }
  return value;
}

/** The words of a text: its runs of letters and digits (a mark stays with the letter before it). */
function words(text: string): string[] {
  return text.match(/[\p{L}\p{N}][\p{L}\p{N}\p{M}]*/gu) ?? [];
}

/** A date as the search finds it: as written and as day.month.year. */
function dateTerms(text: string | null): string[] {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? '');
  return m ? [m[0], `${m[3]}.${m[2]}.${m[1]}`] : [];
}

/** An amount in cents as the search finds it: 1234,56, 1.234,56 and 1234.56. */
function amountTerms(cents: number | null): string[] {
  if (cents === null) return [];
  const sign = cents < 0 ? '-' : '';
  const units = String(Math.trunc(Math.abs(cents) / 100));
  const rest = String(Math.abs(cents) % 100).padStart(2, '0');
  return [`${sign}${units},${rest}`, `${sign}${units.replace(/\B(?=(\d{3})+$)/g, '.')},${rest}`, `${sign}${units}.${rest}`];
}

/** What a hit is found by: its title and a few facts of its kind (never a contact's presence). */
function searchTerms(h: SuiteSearchHit): string[] {
  const f = h.facts;
  const facts = (): (string | null)[] => {
    switch (f.type) {
      case 'meeting':
      case 'call':
        return dateTerms(f.start);
      case 'task':
        return [f.assignee];
      case 'timeEntry':
        return [f.project, f.client, ...dateTerms(f.start)];
      case 'invoice':
        return [f.number, f.state, f.customer, ...amountTerms(f.grossCents), ...dateTerms(f.issueDate)];
      case 'expense':
        return [f.vendor, ...amountTerms(f.grossCents), ...dateTerms(f.date)];
      default:
        return [];
    }
  };
  return [h.title, ...facts()].filter((t): t is string => typeof t === 'string');
}

function parseObject(text: string): JsonObject | null {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as JsonObject) : null;
  } catch {
    return null;
  }
}

export function paletteHandlers(host: PaletteMockHost): PaletteHandlers {
  const { param, text } = host;
  const msg = (en: string, de: string) => (host.german ? de : en);
  const graph = () => param('suiteGraph');
  const unavailable = () => text('main.palette.suite.unavailable');
  const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();
  const day = (offset: number, hour: number) => {
    const d = new Date();
    d.setDate(d.getDate() + offset);
    d.setHours(hour, 0, 0, 0);
    return d.toISOString();
  };
  // The graph's forms: a node's URN, and the link into its own app, which only meetings, time
  // entries and invoices have (a task or decision of a meeting links to that meeting), and only
  // for an id of letters, digits, "-" and "_".
  const urnOf = (app: SuiteApp, type: string, id: string) => `rerud:${app}/${type}/${id}`;
  const linkOf = (type: string, id: string): string | null => {
    if (!/^[A-Za-z0-9_-]{1,160}$/.test(id)) return null;
    if (type === 'meeting') return `riri://meeting?uuid=${id}`;
    if (type === 'timeentry') return `rure://timeentry?id=${id}`;
    if (type === 'invoice') return `zuruz://invoice?id=${id}`;
    return null;
  };
  const knock = (name: string, id: string) => ({
    actionId: 'zar.knockContact',
    title: `Knock at ${name}`,
    titleDe: `Bei ${name} anklopfen`,
    titleEn: `Knock at ${name}`,
    params: { contactId: id },
  });
  const chat = (name: string, id: string) => ({
    actionId: 'zar.openContactChat',
    title: `Chat with ${name}`,
    titleDe: `Chat mit ${name}`,
    titleEn: `Chat with ${name}`,
    params: { contactId: id },
  });
  const presence: Record<string, 'available' | 'busy' | 'away' | 'dnd' | null> = {
    anna: 'available',
    jonas: 'busy',
    mira: null,
  };

  function hits(): SuiteSearchHit[] {
    // Presence is known only while the contacts app runs.
    const running = param('zar') !== 'off';
    const contact = (id: string, title: string, withKnock: boolean): SuiteSearchHit => ({
      kind: 'contact',
      app: 'zar',
      urn: urnOf('zar', 'contact', id),
      title,
      facts: { type: 'contact', status: running ? presence[id] : null, observedAt: running && presence[id] ? minutesAgo(4) : null, zarRunning: running },
      deepLink: null,
      actions: withKnock ? [knock(title, id), chat(title, id)] : [],
    });
    const node = (app: SuiteApp, kind: string, id: string, title: string, facts: SuiteSearchHit['facts'], deepLink = linkOf(kind, id)): SuiteSearchHit => ({
      kind,
      app,
      urn: urnOf(app, kind, id),
      title,
      facts,
      deepLink,
      actions: [],
    });
    const review = { urn: urnOf('riri', 'meeting', '42'), title: msg('Sprint review Acme', 'Sprint-Review Acme'), start: day(-1, 10) };
    // Kind after kind in the graph's order, and none of this app's own time entries: the
    // native search leaves out the asking app.
    return [
      node('riri', 'meeting', '42', review.title, { type: 'meeting', start: review.start, durationSeconds: 3_600, attendeeCount: 5 }),
      // An id with a dot: riri can open it, but it cannot be linked to.
      node('riri', 'meeting', 'kickoff.43', msg('Kickoff web shop', 'Kickoff Webshop'), { type: 'meeting', start: day(-3, 14), durationSeconds: 1_800, attendeeCount: 0 }),
      node('riri', 'task', '7', msg('Send the offer to Acme', 'Angebot an Acme schicken'), { type: 'task', done: false, assignee: 'Anna Berger', meeting: review }, linkOf('meeting', '42')),
      node('riri', 'task', '8', msg('Book the room', 'Raum buchen'), { type: 'task', done: true, assignee: null, meeting: null }),
      node('riri', 'decision', '3', msg('Acme gets the new logo', 'Acme bekommt das neue Logo'), { type: 'task', done: false, assignee: 'Jonas Weber', meeting: review }, linkOf('meeting', '42')),
      node('zar', 'call', '11', msg('Call with Anna Berger', 'Anruf mit Anna Berger'), { type: 'call', start: day(0, 9), durationSeconds: 900, participantCount: 2 }),
      contact('anna', 'Anna Berger', true),
      contact('jonas', 'Jonas Weber', true),
      contact('mira', 'Mira Koch', false),
      node('zuruz', 'invoice', '2026-014', msg('Invoice 2026-014 Acme', 'Rechnung 2026-014 Acme'), {
        type: 'invoice',
        number: '2026-014',
        customer: 'Acme GmbH',
        grossCents: 119_000,
        currencyCode: 'EUR',
        issueDate: day(-10, 12),
        state: 'sent',
      }),
      node('zuruz', 'invoice', 'draft-3', msg('Draft invoice Northwind', 'Rechnungsentwurf Northwind'), {
        type: 'invoice',
        number: null,
        customer: 'Northwind',
        grossCents: null,
        currencyCode: null,
        issueDate: null,
        state: 'draft',
      }),
      node('zuruz', 'expense', '5', msg('Train ticket Berlin', 'Bahnticket Berlin'), { type: 'expense', vendor: 'DB', grossCents: 8_990, currencyCode: 'EUR', date: day(-2, 8) }),
    ];
  }

  const commandRows = (): SuiteCommand[] => [
    { id: 'riri:new-meeting', actionId: 'riri.scheduleMeeting', app: 'riri', title: msg('Plan a meeting', 'Meeting planen'), client: null, paramsJson: '{}', asks: true, running: true, startsInBackground: false },
    { id: 'riri:task-acme', actionId: 'riri.createTask', app: 'riri', title: msg('New task', 'Neue Aufgabe'), client: 'Acme', paramsJson: '{"client":"Acme"}', asks: false, running: true, startsInBackground: false },
    { id: 'zuruz:invoice-acme', actionId: 'zuruz.createInvoice', app: 'zuruz', title: msg('Draft an invoice', 'Rechnung entwerfen'), client: 'Acme', paramsJson: '{"client":"Acme"}', asks: false, running: false, startsInBackground: true },
    { id: 'zuruz:expense', actionId: 'zuruz.addExpense', app: 'zuruz', title: msg('Record a receipt', 'Beleg erfassen'), client: null, paramsJson: '{}', asks: false, running: false, startsInBackground: false },
    { id: 'zar:status', actionId: 'zar.refreshContactStatus', app: 'zar', title: msg('Refresh presence', 'Anwesenheit aktualisieren'), client: null, paramsJson: '{}', asks: false, running: param('zar') !== 'off', startsInBackground: false },
  ];

  function searchGraph(query: string): SuiteSearchHit[] {
    const all = hits();
    if (Array.from(query).length > QUERY_MAX) return [];
    if (!query.trim()) return all;
    const terms = words(Array.from(query).slice(0, QUERY_LOOKED_AT).join(''))
      .slice(0, QUERY_WORDS)
      .map((w) => Array.from(w).slice(0, QUERY_WORD_CHARS).join('').toLowerCase());
    if (terms.length === 0) return [];
    return all.filter((h) => {
      const hay = words(searchTerms(h).join(' ').toLowerCase());
      return terms.every((t) => hay.some((w) => w.startsWith(t)));
    });
  }

  function graphGuard(): void {
    if (graph() === 'fail') throw 'graph database is locked';
  }

  function otherOutcome(app: SuiteApp, actionId: string, params: JsonObject): SuiteActionResult {
    const forced = param('suiteOutcome');
    if (forced === 'failed') return { outcome: 'failed', app, line: msg('The app reported an error.', 'Die App meldet einen Fehler.') };
    if (forced === 'queued') return { outcome: 'queued', app, line: null };
    if (forced === 'timerRunning') return { outcome: 'timerRunning', app, line: 'Website' };
    if (forced === 'notInstalled') return { outcome: 'notInstalled', app, line: null };
    if (app === 'zar' && param('zar') === 'off') return { outcome: 'queued', app, line: null };
    if (actionId === 'zar.knockContact' || actionId === 'zar.openContactChat') return { outcome: 'done', app, line: null };
    if (actionId === 'zuruz.createInvoice') {
      return { outcome: 'done', app, line: msg(`Draft invoice for ${String(params.client ?? '…')} created.`, `Rechnungsentwurf für ${String(params.client ?? '…')} angelegt.`) };
    }
    return { outcome: 'done', app, line: null };
  }

  function ownAction(actionId: string, params: JsonObject): string | Promise<string> {
    const h = host.handlers();
    const str = (k: string) => (typeof params[k] === 'string' ? (params[k] as string) : '');
    const snapshot = h.get_snapshot({}) as { timers: { projectName: string | null; description: string | null }[] };
    switch (actionId) {
      case 'rure.stopTimer':
        return Promise.resolve(h.stop_all_timers({})).then(() => msg('Timer stopped.', 'Timer gestoppt.'));
      case 'rure.quickTrack': {
        const running = snapshot.timers[0];
        if (running) {
          const name = running.description?.trim() || running.projectName;
          return name ? text('main.palette.suite.timerRunning', name) : text('main.palette.suite.timerRunningUnnamed');
        }
        return Promise.resolve(
          h.start_timer({ request: { projectId: str('projectId'), description: str('description') || null, mode: 'replace', backdateToUntracked: false, source: 'mcp' } }),
        ).then(() => msg('Timer started.', 'Timer gestartet.'));
      }
      case 'rure.addTimeEntry': {
        const project = str('projectId');
        if (!project) throw 'missing projectId';
        const input = { clientId: null, projectId: project, description: str('description'), notes: '', billable: true, startTime: str('start'), endTime: str('end') };
        return Promise.resolve(h.add_manual_entry({ input })).then(() => msg('Time entry added.', 'Zeiteintrag angelegt.'));
      }
      default: {
        const name = str('name').trim();
        if (!name) throw 'missing name';
        return Promise.resolve(h.create_project({ input: { name, clientId: str('clientId') || null } })).then(() =>
          msg(`Project “${name}” created.`, `Projekt „${name}“ angelegt.`),
        );
      }
    }
  }

  function catalogProjects(): { id: string; name: string; isActive: boolean }[] {
    const catalog = host.handlers().get_catalog({}) as { projects: { id: string; name: string; isActive: boolean }[] };
    return catalog.projects.filter((p) => p.isActive && p.id !== 'RURE-INTERNAL');
  }

  function resolve(sentence: string): ResolvedIntent[] {
    const lower = sentence.toLowerCase();
    const projects = catalogProjects();
    const named = projects.find((p) => lower.includes(p.name.toLowerCase()));
    const project = named ?? projects[0];
    const now = Date.now();
    const hours = Number(/(\d+(?:[.,]\d+)?)\s*(?:h|hours?|stunden?)/.exec(lower)?.[1]?.replace(',', '.') ?? '1');
    const start = new Date(now - Math.max(0.25, hours) * 3_600_000).toISOString();
    const end = new Date(now).toISOString();
    const description = sentence.slice(0, 60);
    const projectFact = {
      id: 'projectId',
      label: msg('Project', 'Projekt'),
      value: project?.name ?? '',
      assumed: !named,
      choice: { options: projects.slice(0, 4).map((p) => ({ value: p.id, label: p.name })), value: project?.id ?? '', note: named ? null : msg('No project named; the first one is assumed.', 'Kein Projekt genannt; das erste ist angenommen.') },
    };
    const out: ResolvedIntent[] = [
      {
        id: 'cand-1',
        app: 'rure',
        actionId: 'rure.addTimeEntry',
        title: msg(`Add ${hours} h to ${project?.name ?? '…'}`, `${hours} h auf ${project?.name ?? '…'} buchen`),
        facts: [projectFact, { id: 'description', label: msg('Description', 'Beschreibung'), value: description, assumed: false }],
        params: { projectId: project?.id ?? '', description, start, end },
        adjustInApp: true,
      },
      {
        id: 'cand-2',
        app: 'rure',
        actionId: 'rure.quickTrack',
        title: msg(`Start a timer on ${project?.name ?? '…'}`, `Timer auf ${project?.name ?? '…'} starten`),
        facts: [projectFact],
        params: { projectId: project?.id ?? '', description },
        adjustInApp: false,
      },
      {
        id: 'cand-3',
        app: 'riri',
        actionId: 'riri.createTask',
        title: msg('Note it as a task', 'Als Aufgabe notieren'),
        facts: [{ id: 'title', label: msg('Task', 'Aufgabe'), value: description, assumed: false }],
        params: { title: description },
        adjustInApp: false,
      },
      {
        id: 'cand-4',
        app: 'zuruz',
        actionId: 'zuruz.createInvoice',
        title: msg('Draft an invoice', 'Rechnung entwerfen'),
        facts: [{ id: 'client', label: msg('Client', 'Kunde'), value: 'Acme', assumed: true }],
        params: { client: 'Acme' },
        adjustInApp: false,
      },
    ];
    // "only" in the sentence narrows to the first candidate (the confirm state without a choice).
    return /\bonly\b|\bnur\b/.test(lower) ? out.slice(0, 1) : out;
  }

  return {
    suite_search: async (a) => {
      const query = textArg('suite_search', a, 'query');
      await new Promise((r) => setTimeout(r, 40));
      if (graph() === 'none') return [];
      graphGuard();
      return searchGraph(query);
    },
    suite_commands: () => {
      if (graph() === 'none') return [];
      graphGuard();
      return commandRows();
    },
    open_suite_ask_link: (a) => {
      const rowId = textArg('open_suite_ask_link', a, 'rowId');
      if (graph() === 'none') throw unavailable();
      graphGuard();
      const row = commandRows().find((r) => r.id === rowId && r.asks);
      if (!row) throw unavailable();
      console.info('[mock] open_suite_ask_link', rowId);
    },
    refresh_suite_contacts: () => {
      if (graph() === 'none' || param('zar') === 'off') return false;
      graphGuard();
      // The contacts app answers a little later; the next search sees the new presence.
      setTimeout(() => {
        presence.jonas = presence.jonas === 'busy' ? 'available' : 'busy';
      }, 200);
      return true;
    },
    invoke_suite_action: (a) => {
      const actionId = textArg('invoke_suite_action', a, 'actionId');
      const paramsJson = textArg('invoke_suite_action', a, 'paramsJson');
      const prefix = actionId.split('.')[0];
      const app = (APPS as string[]).includes(prefix) ? (prefix as SuiteApp) : 'rure';
      if (graph() === 'none') return { outcome: 'notInstalled', app, line: unavailable() };
      if (new TextEncoder().encode(paramsJson).length > PARAMS_MAX) return { outcome: 'invalidParams', app, line: 'params too large' };
      if (app === 'rure' || app === 'core' || !(APPS as string[]).includes(prefix)) return { outcome: 'notOffered', app, line: null };
      graphGuard();
      if (OTHER_ACTIONS[actionId] !== app) return { outcome: 'unknownAction', app, line: null };
      const params = parseObject(paramsJson);
      if (!params) return { outcome: 'invalidParams', app, line: 'params must be a JSON object' };
      return otherOutcome(app, actionId, params);
    },
    suite_intent_availability: (): IntentAvailability => {
      const mode = param('intent');
      const settings = `${text('main.page.einstellungen')} › ${text('settings.pane.agents')}`;
      if (mode === 'none') return { state: 'needsModel', host: null, settings, reason: null };
      if (mode === 'consent') return { state: 'needsConsent', host: 'api.anthropic.com', settings, reason: null };
      if (mode === 'ready') return { state: 'ready', host: null, settings: null, reason: null };
      return { state: 'cloud', host: 'api.anthropic.com', settings: null, reason: null };
    },
    resolve_sentence: async (a) => {
      const sentence = textArg('resolve_sentence', a, 'sentence');
      if (param('intent') === 'none') throw text('main.palette.intent.noModel');
      if (graph() === 'none') throw unavailable();
      graphGuard();
      const cut = Array.from(sentence).slice(0, 500).join('');
      if (!cut.trim()) return [];
      await new Promise((r) => setTimeout(r, 150));
      if (/\bfail\b/i.test(cut)) throw text('main.palette.intent.failed');
      if (/\bnothing\b|\bnichts\b/i.test(cut)) return [];
      return resolve(cut);
    },
    run_suite_own_action: (a) => {
      const actionId = textArg('run_suite_own_action', a, 'actionId');
      const paramsJson = textArg('run_suite_own_action', a, 'paramsJson');
      if (!OWN_ACTIONS.includes(actionId) || new TextEncoder().encode(paramsJson).length > PARAMS_MAX) {
        throw `unknown action: ${Array.from(actionId).slice(0, 80).join('')}`;
      }
      const params = parseObject(paramsJson);
      if (!params) throw 'params must be a JSON object';
      return ownAction(actionId, params);
    },
  };
}

/** "bulkProjects=N": N more active projects spread over the active clients, for measuring the palette. */
export function bulkProjects<P>(count: number, clientIds: string[], make: (id: string, clientId: string, name: string) => P): P[] {
  if (!(count > 0) || clientIds.length === 0) return [];
  const words = ['Website', 'Audit', 'Migration', 'Workshop', 'Support', 'Campaign', 'Redesign', 'Research'];
  return Array.from({ length: Math.min(count, 20_000) }, (_, i) =>
    make(`BULKP-${i}`, clientIds[i % clientIds.length], `${words[i % words.length]} ${Math.floor(i / words.length) + 1}`),
  );
}
