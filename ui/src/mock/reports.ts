// Reports and the day review of the development mock: the figures `get_report` answers and the
// proposals of `get_day_review`, computed from the mock's entries and catalog.

import type {
  BudgetRow,
  CurrencyAmount,
  DayProposal,
  DayReview,
  DayTimeline,
  ProposalSource,
  ReportBucket,
  ReportClientRow,
  ReportData,
  ReportGranularity,
  ReportKpis,
  ReportQuery,
} from '../core/wire';
import type { Client, Entry, Project } from './demo';

const DAY = 86_400_000;
const iso = (ms: number) => new Date(ms).toISOString();
const roundHalfAway = (v: number) => Math.sign(v) * Math.round(Math.abs(v));
const cents = (v: number) => Math.round(v * 100) / 100;
/** A timeline ends after this many buckets, however long the range. */
const MAX_BUCKETS = 1200;

export interface MockBooks {
  entries: Entry[];
  clients: Client[];
  projects: Project[];
  now: number;
  defaultCurrency: string;
  /** Earnings of `minutes` of an entry in its client's currency. */
  earningsOf: (entry: Entry, minutes: number) => number;
  text: (key: string) => string;
  /** The range of a preset period (`thisMonth` …); null ends mean open. */
  presetRange: (period: string) => { start: number | null; end: number | null };
  /** The day weeks start on, as the shell gives it (1 Sunday … 7 Saturday). */
  firstWeekday: number;
}

/** Days from the start of its week (the shell's first weekday, 1 Sunday … 7 Saturday) to the local day of `ms`. */
export function daysIntoWeek(ms: number, firstWeekday: number): number {
  return (new Date(ms).getDay() - (firstWeekday - 1) + 7) % 7;
}

function localDayStart(ms: number, addDays = 0): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + addDays).getTime();
}
/** The start of the bucket after the one starting at `ms`: the next local day, week or month. */
export function nextBucketStart(ms: number, granularity: ReportGranularity): number {
  if (granularity === 'day') return localDayStart(ms, 1);
  if (granularity === 'week') return localDayStart(ms, 7);
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime();
}
function dateStart(text: string): number {
  const [y, m, d] = text.split('-').map(Number);
  return new Date(y, m - 1, d).getTime();
}
const isDate = (v: unknown): v is string => typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v);

/** The query as the command decodes it; a malformed one fails like the native argument check. */
export function readReportQuery(raw: unknown): ReportQuery {
  const q = (raw ?? null) as Record<string, unknown> | null;
  if (!q || typeof q !== 'object' || typeof q.period !== 'string') {
    throw 'invalid args `query` for command: missing field `period`';
  }
  const date = (key: string) => {
    const v = q[key];
    if (v == null) return null;
    if (!isDate(v)) throw `invalid args \`query\` for command: invalid date in \`${key}\``;
    return v;
  };
  const g = q.granularity;
  return {
    period: q.period,
    customStart: date('customStart'),
    customEnd: date('customEnd'),
    compareStart: date('compareStart'),
    compareEnd: date('compareEnd'),
    granularity: g === 'day' || g === 'week' || g === 'month' ? g : null,
    clientId: typeof q.clientId === 'string' && q.clientId ? q.clientId : null,
  };
}

function minutesOf(e: Entry, now: number): number {
  if (e.isRunning) return Math.max(0, Math.floor((now - Date.parse(e.startTime)) / 60000));
  return e.duration;
}
function endOf(e: Entry, now: number): number {
  return Date.parse(e.startTime) + minutesOf(e, now) * 60000;
}

class Books {
  constructor(readonly b: MockBooks) {}
  project = (id: string | null) => this.b.projects.find((p) => p.id === id) ?? null;
  client = (id: string | null | undefined) => this.b.clients.find((c) => c.id === id) ?? null;
  clientIdOf = (e: Entry) => e.clientId ?? this.project(e.projectId)?.clientId ?? null;
  currencyOf = (e: Entry) => this.client(this.clientIdOf(e))?.currencyCode || this.b.defaultCurrency;
  invoiced = (e: Entry) => Boolean(e.kgInvoiceRef && e.kgInvoiceRef.trim());
  /** A running entry earns for its minutes so far, as it counts them in the figures. */
  earnings = (e: Entry) => this.b.earningsOf(e, minutesOf(e, this.b.now));

  counted(start: number, end: number, clientId: string | null): Entry[] {
    return this.b.entries.filter((e) => {
      const t = Date.parse(e.startTime);
      if (t < start || t >= end) return false;
      const cid = this.clientIdOf(e);
      return Boolean(this.client(cid)) && (!clientId || cid === clientId);
    });
  }

  kpis(list: Entry[]): ReportKpis {
    const total = list.reduce((s, e) => s + minutesOf(e, this.b.now), 0);
    const billable = list.filter((e) => e.billable).reduce((s, e) => s + minutesOf(e, this.b.now), 0);
    const earnings = new Map<string, number>();
    for (const e of list) {
      const code = this.currencyOf(e);
      earnings.set(code, (earnings.get(code) ?? 0) + this.earnings(e));
    }
    const byCurrency = [...earnings].sort(([a], [b]) => a.localeCompare(b)).map(([code, amount]) => ({ code, amount: cents(amount) }));
    return {
      totalMinutes: total,
      billableMinutes: billable,
      earningsByCurrency: byCurrency,
      billableShare: total < 1 ? 0 : billable / total,
      effectiveRate: byCurrency.length === 1 && total >= 1 ? cents(byCurrency[0].amount / (total / 60)) : null,
    };
  }

  clients(list: Entry[]): ReportClientRow[] {
    const rows = new Map<string, ReportClientRow>();
    for (const e of list) {
      const cid = this.clientIdOf(e)!;
      const c = this.client(cid)!;
      const row = rows.get(cid) ?? {
        id: cid, name: c.name ?? '', currencyCode: c.currencyCode || this.b.defaultCurrency,
        billableMinutes: 0, internalMinutes: 0, totalMinutes: 0, earnings: 0, projects: [],
      };
      const m = minutesOf(e, this.b.now);
      const money = this.earnings(e);
      const pid = e.projectId && this.project(e.projectId) ? e.projectId : `none:${cid}`;
      let p = row.projects.find((x) => x.id === pid);
      if (!p) {
        p = { id: pid, name: this.project(pid)?.name ?? this.b.text('reports.noProject'), billableMinutes: 0, internalMinutes: 0, totalMinutes: 0, earnings: 0 };
        row.projects.push(p);
      }
      for (const r of [row, p]) {
        if (e.billable) r.billableMinutes += m;
        else r.internalMinutes += m;
        r.totalMinutes += m;
        r.earnings += money;
      }
      rows.set(cid, row);
    }
    // Rounded once, as the key figures round their sums: three entries of 0.4 cents make a cent
    // there and here, where a row rounded after each entry stayed at 0.
    for (const r of rows.values()) for (const x of [r, ...r.projects]) x.earnings = cents(x.earnings);
    const out = [...rows.values()].sort((a, b) => b.earnings - a.earnings);
    for (const r of out) r.projects.sort((a, b) => b.totalMinutes - a.totalMinutes);
    return out;
  }

  timeline(list: Entry[], start: number, end: number, granularity: ReportGranularity) {
    const starts: number[] = [];
    let t = start;
    if (granularity === 'week') t = localDayStart(start, -daysIntoWeek(start, this.b.firstWeekday));
    if (granularity === 'month') t = new Date(new Date(start).getFullYear(), new Date(start).getMonth(), 1).getTime();
    while (t < end && starts.length < MAX_BUCKETS) {
      starts.push(t);
      t = nextBucketStart(t, granularity);
    }
    const sums = starts.map(() => ({ billable: 0, internal: 0 }));
    for (const e of list) {
      const s = Date.parse(e.startTime);
      const f = endOf(e, this.b.now);
      starts.forEach((b, i) => {
        const bEnd = starts[i + 1] ?? t;
        const overlap = Math.max(0, Math.min(f, bEnd) - Math.max(s, b)) / 1000;
        if (e.billable) sums[i].billable += overlap;
        else sums[i].internal += overlap;
      });
    }
    const buckets: ReportBucket[] = starts.map((b, i) => {
      const billableMinutes = roundHalfAway(sums[i].billable / 60);
      const internalMinutes = roundHalfAway(sums[i].internal / 60);
      const wd = new Date(b).getDay();
      return { start: iso(b), billableMinutes, internalMinutes, totalMinutes: billableMinutes + internalMinutes, isWeekend: granularity === 'day' && (wd === 0 || wd === 6) };
    });
    const filled = buckets.filter((x) => x.totalMinutes > 0);
    const averageMinutes = filled.length ? roundHalfAway(filled.reduce((s, x) => s + x.totalMinutes, 0) / filled.length) : 0;
    return { granularity, buckets, averageMinutes };
  }

  rhythm(list: Entry[]): number[][] {
    const seconds = Array.from({ length: 7 }, () => Array.from({ length: 24 }, () => 0));
    for (const e of list) {
      let t = Date.parse(e.startTime);
      const f = endOf(e, this.b.now);
      while (t < f) {
        const d = new Date(t);
        const next = Math.min(f, new Date(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours() + 1).getTime());
        seconds[(d.getDay() + 6) % 7][d.getHours()] += (next - t) / 1000;
        t = next;
      }
    }
    return seconds.map((row) => row.map((s) => roundHalfAway(s / 60)));
  }

  budgets(): BudgetRow[] {
    const now = this.b.now;
    const d = new Date(now);
    const monthStart = new Date(d.getFullYear(), d.getMonth(), 1).getTime();
    const days = new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
    return this.b.projects
      .filter((p) => (p.budgetType === 'hours' || p.budgetType === 'money') && (p.budgetAmount ?? 0) > 0)
      .map((p) => {
        const hours = p.budgetType === 'hours';
        const monthly = p.budgetPeriod === 'monthly';
        const own = this.b.entries.filter((e) => e.projectId === p.id);
        const use = (e: Entry) => (hours ? minutesOf(e, now) : this.earnings(e));
        const consumed = cents(own.filter((e) => !monthly || Date.parse(e.startTime) >= monthStart).reduce((s, e) => s + use(e), 0));
        const limit = hours ? p.budgetAmount! * 60 : p.budgetAmount!;
        const dailyAverage = cents(own.filter((e) => Date.parse(e.startTime) >= now - 14 * DAY).reduce((s, e) => s + use(e), 0) / 14);
        const fraction = consumed / limit;
        const c = this.client(p.clientId);
        return {
          projectId: p.id,
          projectName: p.name,
          clientName: c?.name ?? this.b.text('client.unknown'),
          currencyCode: c?.currencyCode || this.b.defaultCurrency,
          budgetType: hours ? ('hours' as const) : ('money' as const),
          consumed,
          limit,
          fraction,
          paceFraction: monthly ? d.getDate() / days : null,
          state: fraction > 1 ? ('over' as const) : fraction >= 0.85 ? ('tight' as const) : ('onTrack' as const),
          runway: dailyAverage > 0 && limit > consumed ? iso(now + ((limit - consumed) / dailyAverage) * DAY) : null,
          dailyAverage,
        };
      });
  }

  open() {
    const now = this.b.now;
    const today = localDayStart(now);
    const open = this.b.entries.filter((e) => e.billable && !e.isRunning && this.clientIdOf(e) && !this.invoiced(e));
    const age = (e: Entry) => Math.round((today - localDayStart(Date.parse(e.startTime))) / DAY);
    const split = (list: Entry[]) => {
      const r = { under30: 0, days30to60: 0, over60: 0 };
      for (const e of list) {
        const a = age(e);
        const key = a < 30 ? 'under30' : a < 60 ? 'days30to60' : 'over60';
        r[key] += this.earnings(e);
      }
      return { under30: cents(r.under30), days30to60: cents(r.days30to60), over60: cents(r.over60) };
    };
    const totals = new Map<string, number>();
    for (const e of open) totals.set(this.currencyOf(e), (totals.get(this.currencyOf(e)) ?? 0) + this.earnings(e));
    const totalsByCurrency: CurrencyAmount[] = [...totals].sort(([a], [b]) => a.localeCompare(b)).map(([code, amount]) => ({ code, amount: cents(amount) }));
    const oldest = open.reduce<Entry | null>((o, e) => (!o || e.startTime < o.startTime ? e : o), null);
    const byClient = new Map<string, Entry[]>();
    for (const e of open) byClient.set(this.clientIdOf(e)!, [...(byClient.get(this.clientIdOf(e)!) ?? []), e]);
    const openByClient = [...byClient].map(([clientId, list]) => ({
      clientId,
      openMinutes: list.reduce((s, e) => s + e.duration, 0),
      currencyCode: this.client(clientId)?.currencyCode || this.b.defaultCurrency,
      amount: cents(list.reduce((s, e) => s + this.earnings(e), 0)),
      oldestStart: list.reduce((o, e) => (e.startTime < o ? e.startTime : o), list[0].startTime),
      ...split(list),
    })).sort((a, b) => b.amount - a.amount);
    const year = new Date(now).getFullYear();
    const invoiced = new Map<string, number>();
    for (const e of this.b.entries) {
      if (!e.billable || !this.clientIdOf(e) || !this.invoiced(e) || new Date(e.startTime).getFullYear() !== year) continue;
      invoiced.set(this.currencyOf(e), (invoiced.get(this.currencyOf(e)) ?? 0) + this.earnings(e));
    }
    return {
      openItems: {
        openMinutes: open.reduce((s, e) => s + e.duration, 0),
        totalsByCurrency,
        oldestDays: oldest ? age(oldest) : null,
        aging: totalsByCurrency.length === 1 ? { currencyCode: totalsByCurrency[0].code, ...split(open) } : null,
      },
      openByClient,
      invoicedThisYear: [...invoiced].sort(([a], [b]) => a.localeCompare(b)).map(([code, amount]) => ({ code, amount: cents(amount) })),
    };
  }
}

/** `get_report`: the figures of the query's range, its comparison range, and the range-free parts. */
export function buildReport(books: MockBooks, rawQuery: unknown): ReportData {
  const query = readReportQuery(rawQuery);
  const b = new Books(books);
  let start: number;
  let end: number;
  if (query.period === 'custom') {
    start = dateStart(query.customStart ?? iso(books.now).slice(0, 10));
    const last = query.customEnd && query.customEnd >= (query.customStart ?? '') ? query.customEnd : query.customStart;
    end = last ? localDayStart(dateStart(last), 1) : localDayStart(books.now, 1);
  } else {
    const r = books.presetRange(query.period);
    start = r.start ?? Math.min(books.now, ...books.entries.map((e) => Date.parse(e.startTime)));
    end = r.end ?? localDayStart(books.now, 1);
  }
  const list = b.counted(start, end, query.clientId);
  let previousKpis: ReportKpis | null = null;
  if (query.compareStart && query.compareEnd) {
    previousKpis = b.kpis(b.counted(dateStart(query.compareStart), localDayStart(dateStart(query.compareEnd), 1), query.clientId));
  }
  const granularity = query.granularity ?? 'day';
  return {
    query,
    range: { start: iso(start), end: iso(end) },
    kpis: b.kpis(list),
    previousKpis,
    clients: b.clients(list),
    timeline: b.timeline(list, start, end, granularity),
    rhythm: b.rhythm(list),
    budgets: b.budgets(),
    ...b.open(),
  };
}

export interface ReviewBooks extends MockBooks {
  timeline: DayTimeline;
  dismissed: Set<string>;
  ignored: Set<string>;
  /** A project the mock pretends to have learned for an application. */
  learnedProjectId: string | null;
  meetingSource: (entryId: string) => { projectId: string; source: ProposalSource } | null;
}

/** Every proposal of the reviewed day, dismissed ones included. */
export function dayProposals(r: ReviewBooks): DayProposal[] {
  const b = new Books(r);
  const t = r.timeline;
  const out: DayProposal[] = [];
  const base = (start: string, end: string) => ({
    start,
    end,
    durationMinutes: Math.round((Date.parse(end) - Date.parse(start)) / 60000),
    entryId: null as string | null,
    invoiced: false,
    description: null as string | null,
    appName: null as string | null,
  });
  const gaps = t.gaps.filter((g) => Date.parse(g.end) - Date.parse(g.start) >= 15 * 60000);
  gaps.forEach((g, i) => {
    const key = `range-${Math.floor(Date.parse(g.start) / 60000)}`;
    const learned = i === 0 && t.captureEnabled ? b.project(r.learnedProjectId) : null;
    if (i === 0 && t.captureEnabled) {
      out.push({
        ...base(g.start, g.end), key, kind: 'activity', source: learned ? 'learnedApp' : 'dominantApp', appName: 'Code',
        projectId: learned?.id ?? null, clientId: learned?.clientId ?? null, projectName: learned?.name ?? null,
        clientName: b.client(learned?.clientId)?.name ?? null,
      });
    } else {
      out.push({ ...base(g.start, g.end), key, kind: 'gap', source: 'neutral', projectId: null, clientId: null, projectName: null, clientName: null });
    }
  });
  for (const block of t.blocks) {
    if (block.projectId || !block.entryId.startsWith('riri-') || r.ignored.has(block.entryId)) continue;
    const entry = r.entries.find((e) => e.id === block.entryId);
    const hint = r.meetingSource(block.entryId);
    const p = b.project(hint?.projectId ?? null);
    out.push({
      ...base(block.start, block.end), key: `meeting-${block.entryId.slice(5)}`, kind: 'meeting', source: hint?.source ?? 'neutral',
      description: block.description, entryId: block.entryId, invoiced: Boolean(entry && b.invoiced(entry)),
      projectId: p?.id ?? null, clientId: p?.clientId ?? null, projectName: p?.name ?? null, clientName: b.client(p?.clientId)?.name ?? null,
    });
  }
  return out.sort((a, b2) => a.start.localeCompare(b2.start));
}

/** `get_day_review`: the day's proposals that are not hidden. */
export function buildDayReview(r: ReviewBooks, captureEnabled: boolean): DayReview {
  const all = dayProposals(r);
  const day = new Date(Date.parse(r.timeline.dayStart));
  const pad = (n: number) => String(n).padStart(2, '0');
  return {
    dayOffset: r.timeline.dayOffset,
    dayStart: r.timeline.dayStart,
    day: `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`,
    proposals: all.filter((p) => !r.dismissed.has(p.key)),
    dismissedCount: all.filter((p) => r.dismissed.has(p.key)).length,
    captureEnabled,
  };
}
