// Unusual and large data for the development backend, chosen by query parameters:
// - "hostile=1": clients, projects, entries, a webhook and a saved filter whose texts try to become
//   markup or script, bend the text direction, are very long, empty or differ only in case; colours
//   that try to become other style rules; rates of 0, below 0 and huge; currencies with 0 and 3
//   decimals; durations of 0, under a minute, 999 hours and below 0; entries across midnight.
// - "scale=1": 200 clients, 500 projects and 110,000 entries over the last year, for measuring.

import { makeClient, makeEntry, makeProject, type Client, type Entry, type Project } from './demo';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const iso = (ms: number) => new Date(ms).toISOString();

/** Marks a page that ran script from data: every hostile text tries to set it. */
export const PWNED = '__rurePwned';

export interface ExtraData {
  clients: Client[];
  projects: Project[];
  entries: Entry[];
  /** Names and addresses for one webhook, when the data brings one. */
  webhook: { name: string; url: string } | null;
  /** A saved filter's name, when the data brings one. */
  filterName: string | null;
}

/** The hostile texts, each a name a user (or a synced device, or a transcript) could give. */
export const hostileTexts = {
  img: `<img src=x onerror="window.${PWNED}='img'">`,
  script: `</script><script>window.${PWNED}='script'</script>`,
  template: '{{x}} ${x} %@ %1$@ %lld',
  bidi: '\u202Egnp.exe\u202C Invoice',
  bidiOpen: '\u202Eopen override',
  zwj: 'Zero\u200Dwidth\u200Bjoin\u2060er',
  combining: 'Cafe\u0301 Zo\u0308e',
  emoji: '👩🏽‍💻 Team 👍🏿',
  cjk: '株式会社テスト開発',
  rtl: 'شركة الاختبار',
  upper: 'ACME',
  lower: 'acme',
  blank: '   ',
  empty: '',
  long: 'Ü'.repeat(9_998) + '😀',
} as const;

export function hostileData(nowMs: number): ExtraData {
  const now = iso(nowMs);
  const t = hostileTexts;
  const clientSeeds: { name: string; color: string | null; currency: string | null; rate: number }[] = [
    { name: t.img, color: 'red;background:url(http://127.0.0.1:9/c)', currency: 'JPY', rate: 12_000 },
    { name: t.script, color: 'url(http://127.0.0.1:9/c)', currency: 'KWD', rate: 45.125 },
    { name: t.template, color: 'javascript:alert(1)', currency: 'EUR', rate: 0 },
    { name: t.bidi, color: '#ZZZZZZ', currency: 'USD', rate: -50 },
    { name: t.long, color: '#E9B949', currency: 'EUR', rate: 1e12 },
    { name: t.upper, color: '#5B8DEF', currency: 'XXX-NOT-A-CODE', rate: 100 },
    { name: t.lower, color: '#5b8def', currency: null, rate: 100 },
    { name: t.blank, color: null, currency: 'EUR', rate: 100 },
    { name: t.empty, color: '', currency: 'EUR', rate: 100 },
    { name: t.cjk, color: '#43B888', currency: 'JPY', rate: 9_999 },
    { name: t.rtl, color: '#B57BE0', currency: 'KWD', rate: 10 },
    { name: t.emoji, color: '#E8789A', currency: 'EUR', rate: 80 },
  ];
  const projectNames = [t.combining, t.zwj, t.img, t.template, t.long, t.emoji, t.cjk, t.rtl, t.upper, t.lower, t.blank, t.script];
  const clients = clientSeeds.map((s, i) =>
    makeClient({ id: `HOSTILE-C${i}`, name: s.name, color: s.color, currencyCode: s.currency, hourlyRate: s.rate }, now),
  );
  const projects = clients.map((c, i) => makeProject({ id: `HOSTILE-P${i}`, clientId: c.id, name: projectNames[i] }, now));
  // A budget on the long-named project, so the budgets tab lists that name too.
  Object.assign(projects[4], { budgetType: 'hours', budgetAmount: 0.01, budgetPeriod: 'total' });

  // Durations in minutes, as the store keeps them, with how the entry spans the clock.
  const day = new Date(nowMs);
  const midnight = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  const shapes: { start: number; end: number; duration: number }[] = [
    { start: midnight + 8 * HOUR, end: midnight + 8 * HOUR, duration: 0 },
    { start: midnight + 9 * HOUR, end: midnight + 9 * HOUR + 59_000, duration: 0 },
    { start: midnight - 2 * HOUR, end: midnight + HOUR, duration: 180 },
    { start: midnight - 999 * HOUR - DAY, end: midnight - DAY, duration: 999 * 60 },
    // A clock stepped back while the entry ran: it ends before it starts.
    { start: midnight + 10 * HOUR, end: midnight + 10 * HOUR - 5 * 60_000, duration: -5 },
  ];
  const descriptions = Object.values(t);
  const entries = descriptions.map((text, i) => {
    const shape = shapes[i % shapes.length];
    const project = projects[i % projects.length];
    return makeEntry(
      {
        id: `HOSTILE-E${i}`,
        clientId: project.clientId,
        projectId: project.id,
        entryDescription: text,
        notes: descriptions[(i + 3) % descriptions.length],
        startTime: iso(shape.start - (i % 3) * DAY),
        endTime: iso(shape.end - (i % 3) * DAY),
        duration: shape.duration,
        billable: true,
      },
      now,
    );
  });
  entries.push(
    makeEntry(
      {
        id: 'HOSTILE-RUNNING',
        clientId: clients[0].id,
        projectId: projects[0].id,
        entryDescription: t.img,
        startTime: iso(nowMs - 25 * 60_000),
        isRunning: true,
      },
      now,
    ),
  );
  return { clients, projects, entries, webhook: { name: t.script, url: 'javascript:alert(1)' }, filterName: t.img };
}

/** "scale=1": many clients, projects and entries, spread evenly; each entry 20 to 80 minutes. */
export function scaleData(nowMs: number, sizes = { clients: 200, projects: 500, entries: 110_000 }): ExtraData {
  const now = iso(nowMs);
  const currencies = ['EUR', 'USD', 'JPY', 'KWD', 'CHF'];
  const clients = Array.from({ length: sizes.clients }, (_, i) =>
    makeClient(
      { id: `SCALE-C${i}`, name: `Client ${i} ${['Nord', 'süd', 'Öst', 'west'][i % 4]}`, color: '#A6A8C4', currencyCode: currencies[i % currencies.length], hourlyRate: 40 + (i % 90) },
      now,
    ),
  );
  const projects = Array.from({ length: sizes.projects }, (_, i) =>
    makeProject({ id: `SCALE-P${i}`, clientId: clients[i % clients.length].id, name: `Project ${i}` }, now),
  );
  const span = 365 * DAY;
  const entries = Array.from({ length: sizes.entries }, (_, i) => {
    const project = projects[i % projects.length];
    const start = nowMs - 2 * HOUR - Math.floor((span * (sizes.entries - 1 - i)) / sizes.entries);
    const minutes = 20 + (i % 61);
    return makeEntry(
      {
        id: `SCALE-${i}`,
        clientId: project.clientId,
        projectId: project.id,
        entryDescription: `Task ${i} for ${project.name}`,
        startTime: iso(start),
        endTime: iso(start + minutes * 60_000),
        duration: minutes,
        billable: i % 4 !== 0,
      },
      now,
    );
  });
  return { clients, projects, entries, webhook: null, filterName: null };
}

/** The extra data the page address asks for, none by default. */
export function extraData(params: URLSearchParams, nowMs: number): ExtraData[] {
  const out: ExtraData[] = [];
  if (params.get('hostile') === '1') out.push(hostileData(nowMs));
  if (params.get('scale') === '1') out.push(scaleData(nowMs));
  return out;
}
