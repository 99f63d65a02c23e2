// Reports and exports.

import type { Id, Iso } from './base';

export type ReportGranularity = 'day' | 'week' | 'month';
/** The query of `get_report` and the report exports (a type, so that it passes as command arguments). */
export type ReportQuery = {
  period: string;
  customStart: string | null;
  customEnd: string | null;
  compareStart: string | null;
  compareEnd: string | null;
  granularity: ReportGranularity | null;
  clientId: Id | null;
};
export interface CurrencyAmount {
  code: string;
  amount: number;
}
export interface ReportKpis {
  totalMinutes: number;
  billableMinutes: number;
  earningsByCurrency: CurrencyAmount[];
  /** A fraction: 1 means 100 %. */
  billableShare: number;
  effectiveRate: number | null;
}
export interface ReportProjectRow {
  id: Id;
  name: string;
  billableMinutes: number;
  internalMinutes: number;
  totalMinutes: number;
  earnings: number;
}
export interface ReportClientRow {
  id: Id;
  name: string;
  currencyCode: string;
  billableMinutes: number;
  internalMinutes: number;
  totalMinutes: number;
  earnings: number;
  projects: ReportProjectRow[];
}
export interface ReportBucket {
  start: Iso;
  billableMinutes: number;
  internalMinutes: number;
  totalMinutes: number;
  isWeekend: boolean;
}
export interface ReportTimeline {
  granularity: ReportGranularity;
  buckets: ReportBucket[];
  averageMinutes: number;
}
export type BudgetState = 'onTrack' | 'tight' | 'over';
export interface BudgetRow {
  projectId: Id;
  projectName: string;
  clientName: string;
  currencyCode: string;
  budgetType: 'hours' | 'money';
  /** Minutes for an hours budget, money for a money budget (also `limit` and `dailyAverage`). */
  consumed: number;
  limit: number;
  fraction: number;
  paceFraction: number | null;
  state: BudgetState;
  runway: Iso | null;
  dailyAverage: number;
}
export interface AgingBucket {
  currencyCode: string;
  under30: number;
  days30to60: number;
  over60: number;
}
export interface OpenItems {
  openMinutes: number;
  totalsByCurrency: CurrencyAmount[];
  oldestDays: number | null;
  aging: AgingBucket | null;
}
export interface OpenByClient {
  clientId: Id;
  openMinutes: number;
  currencyCode: string;
  amount: number;
  oldestStart: Iso;
  under30: number;
  days30to60: number;
  over60: number;
}
export interface ReportData {
  query: ReportQuery;
  range: { start: Iso; end: Iso };
  kpis: ReportKpis;
  previousKpis: ReportKpis | null;
  clients: ReportClientRow[];
  timeline: ReportTimeline;
  /** Minutes by weekday (Monday first) and local hour. */
  rhythm: number[][];
  budgets: BudgetRow[];
  openItems: OpenItems;
  invoicedThisYear: CurrencyAmount[];
  openByClient: OpenByClient[];
}
/** The written file; no path when the save dialog was cancelled. */
export interface SavedFile {
  path: string | null;
}
