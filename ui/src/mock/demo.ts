// Demo data of the development mock: clients, projects and entries around the current week.

export const ANCHOR = Date.UTC(2026, 6, 3); // 3 July 2026
const DAY = 86_400_000;
const SUFFIX = '-DEMO-0000-0000-000000000000';

export const INTERNAL_CLIENT_ID = 'RURE-INTERNAL';
export const INTERNAL_PROJECT_ID = 'RURE-INTERNAL-GENERAL';

/** Whole weeks from the anchor day to today, so that the demo data lies around the current week. */
export function weekShiftDays(nowMs: number): number {
  const days = Math.round((nowMs - ANCHOR) / DAY);
  return Math.floor(days / 7) * 7;
}

export type { Client, Project } from '../core/wire';
import type { Client, Project } from '../core/wire';

/** A time entry as the mock stores it; the commands answer it as an `EntryView`. */
export interface Entry {
  id: string;
  clientId: string | null;
  projectId: string | null;
  entryDescription: string | null;
  notes: string | null;
  startTime: string;
  endTime: string | null;
  duration: number;
  isRunning: boolean;
  isManual: boolean;
  billable: boolean;
  kgInvoiceRef: string | null;
  frozenEarnings: number | null;
  lastHeartbeat: string | null;
  createdAt: string;
  updatedAt: string;
}

const iso = (ms: number) => new Date(ms).toISOString();

export function makeClient(p: Partial<Client> & Pick<Client, 'id' | 'name'>, nowIso: string): Client {
  return {
    id: p.id,
    name: p.name,
    color: p.color ?? null,
    currencyCode: p.currencyCode === undefined ? 'EUR' : p.currencyCode,
    hourlyRate: p.hourlyRate ?? 0,
    isActive: p.isActive ?? true,
    kgOrgId: p.kgOrgId ?? null,
    roundingIncrementMinutes: p.roundingIncrementMinutes ?? null,
    roundingMode: p.roundingMode ?? null,
    createdAt: p.createdAt ?? nowIso,
    updatedAt: p.updatedAt ?? nowIso,
  };
}

export function makeProject(p: Partial<Project> & Pick<Project, 'id' | 'clientId' | 'name'>, nowIso: string): Project {
  return {
    id: p.id,
    clientId: p.clientId,
    name: p.name,
    projectDescription: p.projectDescription ?? null,
    hourlyRate: p.hourlyRate ?? 0,
    billableDefault: p.billableDefault ?? true,
    isActive: p.isActive ?? true,
    kgEngagementId: p.kgEngagementId ?? null,
    roundingIncrementMinutes: p.roundingIncrementMinutes ?? null,
    roundingMode: p.roundingMode ?? null,
    budgetType: p.budgetType ?? null,
    budgetAmount: p.budgetAmount ?? 0,
    budgetPeriod: p.budgetPeriod ?? null,
    createdAt: p.createdAt ?? nowIso,
    updatedAt: p.updatedAt ?? nowIso,
  };
}

export function makeEntry(
  p: Partial<Entry> & Pick<Entry, 'id' | 'startTime'>,
  nowIso: string,
): Entry {
  const end = p.endTime ?? null;
  const duration =
    p.duration ?? (end ? Math.max(0, Math.round((Date.parse(end) - Date.parse(p.startTime)) / 60000)) : 0);
  return {
    clientId: null,
    projectId: null,
    entryDescription: null,
    notes: null,
    endTime: end,
    isRunning: false,
    isManual: false,
    billable: true,
    kgInvoiceRef: null,
    frozenEarnings: null,
    lastHeartbeat: null,
    createdAt: nowIso,
    updatedAt: nowIso,
    ...p,
    duration,
  };
}

const clientSeeds = [
  { name: 'Nordlicht Studio', rate: 120, color: '#E9B949', project: ['Website relaunch', 'Website-Relaunch'], budget: { budgetType: 'money', budgetAmount: 2000, budgetPeriod: 'total' } },
  { name: 'Bergmann & Kolb', rate: 135, color: '#5B8DEF', project: ['Data migration', 'Datenmigration'], budget: null },
  { name: 'Grünwerk Kollektiv', rate: 95, color: '#43B888', project: ['Support retainer', 'Support-Pauschale'], budget: { budgetType: 'hours', budgetAmount: 20, budgetPeriod: 'monthly' } },
  { name: 'Atelier Vossberg', rate: 140, color: '#B57BE0', project: ['Brand workshop', 'Marken-Workshop'], budget: { budgetType: 'hours', budgetAmount: 8, budgetPeriod: 'total' } },
] as const;

const descriptions: [string, string][] = [
  ['Planning call', 'Planungsgespräch'],
  ['Design review', 'Design-Review'],
  ['Implementation', 'Umsetzung'],
  ['Bug fixing', 'Fehlerbehebung'],
  ['Workshop preparation', 'Workshop-Vorbereitung'],
  ['Documentation', 'Dokumentation'],
  ['Code review', 'Code-Review'],
  ['Client meeting', 'Kundentermin'],
];

export interface DemoOptions {
  nowMs: number;
  german: boolean;
  empty: boolean;
  timers: number;
}

export interface DemoData {
  clients: Client[];
  projects: Project[];
  entries: Entry[];
}

export function internalRecords(nowIso: string, german: boolean): DemoData {
  return {
    clients: [
      makeClient({ id: INTERNAL_CLIENT_ID, name: german ? 'Intern' : 'Internal', color: '#7F82A6', hourlyRate: 0 }, nowIso),
    ],
    projects: [
      makeProject(
        { id: INTERNAL_PROJECT_ID, clientId: INTERNAL_CLIENT_ID, name: german ? 'Allgemein' : 'General', billableDefault: false },
        nowIso,
      ),
    ],
    entries: [],
  };
}

/** Local midnight of the day `offset` days from the day of `ms`. */
function localDay(ms: number, offset = 0): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offset).getTime();
}

function at(dayMs: number, hour: number, minute = 0): number {
  const d = new Date(dayMs);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), hour, minute).getTime();
}

export function buildDemo(opts: DemoOptions): DemoData {
  const nowIso = iso(opts.nowMs);
  const base = internalRecords(nowIso, opts.german);
  if (opts.empty) return base;
  const lang = opts.german ? 1 : 0;
  const clients = [...base.clients];
  const projects = [...base.projects];
  clientSeeds.forEach((seed, i) => {
    const n = i + 1;
    clients.push(makeClient({ id: `C${n}${SUFFIX}`, name: seed.name, color: seed.color, hourlyRate: seed.rate }, nowIso));
    projects.push(
      makeProject(
        { id: `P${n}1${SUFFIX}`, clientId: `C${n}${SUFFIX}`, name: seed.project[lang], ...(seed.budget ?? {}) },
        nowIso,
      ),
    );
  });
  clients.push(
    makeClient({ id: 'C9-DEMO-ARCHIVED-0000-000000000000', name: opts.german ? 'Altkunde GmbH' : 'Former Client Ltd', color: '#8E8E93', hourlyRate: 80, isActive: false }, nowIso),
  );

  const entries: Entry[] = [];
  const shift = weekShiftDays(opts.nowMs);
  // 25 finished entries over five months before the anchor day (shifted by whole weeks).
  const plan: [number, number, number, number, number][] = [
    // [days before anchor, client 1-4, start hour, start minute, minutes]
    [1, 1, 9, 0, 120], [1, 1, 9, 30, 60], [1, 2, 10, 0, 90], // three overlapping on one morning
    [2, 3, 13, 0, 75], [3, 4, 9, 15, 180], [6, 1, 14, 0, 45], [8, 2, 8, 30, 240], [9, 3, 11, 0, 30],
    [13, 4, 15, 0, 120], [17, 1, 9, 0, 200], [22, 2, 10, 30, 95], [27, 3, 16, 0, 50], [31, 4, 9, 0, 300],
    [38, 1, 13, 30, 110], [45, 2, 9, 0, 60], [52, 3, 10, 0, 140], [59, 4, 14, 15, 70], [66, 1, 9, 45, 180],
    [74, 2, 11, 0, 85], [82, 3, 9, 0, 40], [95, 4, 13, 0, 155], [103, 1, 10, 0, 90], [117, 2, 9, 30, 210],
    [131, 3, 15, 0, 65], [146, 4, 9, 0, 120],
  ];
  plan.forEach(([before, c, h, m, minutes], i) => {
    const day = localDay(ANCHOR + (shift - before) * DAY);
    const start = at(day, h, m);
    const d = descriptions[i % descriptions.length][lang];
    entries.push(
      makeEntry(
        {
          id: `E${String(i + 1).padStart(2, '0')}${SUFFIX}`,
          clientId: `C${c}${SUFFIX}`,
          projectId: `P${c}1${SUFFIX}`,
          entryDescription: d,
          startTime: iso(start),
          endTime: iso(start + minutes * 60000),
          billable: i !== 5 && i !== 11,
          kgInvoiceRef: i === 24 ? 'urn:kg:invoice:demo-2026-001' : i === 23 ? 'urn:kg:invoice:demo-2026-002' : null,
          frozenEarnings: i === 24 || i === 23 ? Math.round((minutes / 60) * clientSeeds[c - 1].rate * 100) / 100 : null,
        },
        nowIso,
      ),
    );
  });

  const now = opts.nowMs;
  const today = localDay(now);
  // A meeting from the meetings app without project.
  const meetingStart = Math.max(at(today, 8), now - 4 * 3_600_000);
  if (now - meetingStart > 45 * 60000) {
    entries.push(
      makeEntry(
        {
          id: 'riri-3F2A9C1E-DEMO-4B7D-9E21-00000000A001',
          entryDescription: opts.german ? 'Abstimmung Roadmap' : 'Roadmap sync',
          startTime: iso(meetingStart),
          endTime: iso(meetingStart + 32 * 60000),
          billable: false,
          isManual: true,
        },
        nowIso,
      ),
    );
  }
  const early = Math.max(at(today, 7), now - 6 * 3_600_000);
  const todays: [number, number, number][] = [
    [0, 45, 1],
    [50, 110, 2],
  ];
  todays.forEach(([from, to, c], i) => {
    const end = early + to * 60000;
    if (now - end > 70 * 60000) {
      entries.push(
        makeEntry(
          {
            id: `T${i + 1}${SUFFIX}`,
            clientId: `C${c}${SUFFIX}`,
            projectId: `P${c}1${SUFFIX}`,
            entryDescription: descriptions[i + 2][lang],
            startTime: iso(early + from * 60000),
            endTime: iso(end),
          },
          nowIso,
        ),
      );
    }
  });
  // Internal entry of yesterday 10:15 to 11:03.
  const yesterday = localDay(now, -1);
  entries.push(
    makeEntry(
      {
        id: `I1${SUFFIX}`,
        clientId: INTERNAL_CLIENT_ID,
        projectId: INTERNAL_PROJECT_ID,
        entryDescription: opts.german ? 'Buchhaltung' : 'Bookkeeping',
        startTime: iso(at(yesterday, 10, 15)),
        endTime: iso(at(yesterday, 11, 3)),
        billable: false,
      },
      nowIso,
    ),
  );
  // Running timers started 68, 37 and 12 minutes ago.
  [68, 37, 12].slice(0, Math.max(0, Math.min(3, opts.timers))).forEach((ago, i) => {
    const c = i + 1;
    entries.push(
      makeEntry(
        {
          id: `R${c}${SUFFIX}`,
          clientId: `C${c}${SUFFIX}`,
          projectId: `P${c}1${SUFFIX}`,
          entryDescription: descriptions[(i + 5) % descriptions.length][lang],
          startTime: iso(now - ago * 60000),
          endTime: null,
          isRunning: true,
          lastHeartbeat: iso(now),
        },
        nowIso,
      ),
    );
  });
  return { clients, projects, entries };
}
