// The rules of the clients and projects page: chips and rows of the list, the archive, pagers, rates,
// colour and currency choices, this month's figures and the texts of the delete plan.

import type { BudgetRow, Catalog, Client, OpenByClient, Project } from '../../../core/wire';
import { uiText } from '../../../core/texts.svelte';
import { hexColor, sameColor } from '../../../kit/colors';
import { searchText } from '../../../kit/frames/frames';
import { isolatedName } from '../../../kit/names';
import { clientFinder, clientName, idKey, isInternalId, projectName } from '../../entry/catalog.svelte';
import { countedText, currencySymbol, formatDateShort, formatMoney, hoursMinutes } from '../../format';
import { readableBudget } from './reports/reportLogic';

export const catalogChips = ['active', 'open', 'budget', 'archived'] as const;
export type CatalogChip = (typeof catalogChips)[number];
export const asCatalogChip = (value: unknown): CatalogChip =>
  (catalogChips as readonly unknown[]).includes(value) ? (value as CatalogChip) : 'active';

/** This month's figures of the catalog: minutes per client and project, budgets and open amounts. */
export interface CatalogFigures {
  clientMinutes: Map<string, number>;
  projectMinutes: Map<string, number>;
  budgets: Map<string, BudgetRow>;
  open: Map<string, OpenByClient>;
}

export const emptyFigures = (): CatalogFigures => ({
  clientMinutes: new Map(),
  projectMinutes: new Map(),
  budgets: new Map(),
  open: new Map(),
});

interface ReportLike {
  clients?: { id: string; totalMinutes: number; projects?: { id: string; totalMinutes: number }[] }[];
  budgets?: BudgetRow[];
  openByClient?: OpenByClient[];
}

/** The figures a report of this month holds; parts it lacks stay empty. */
export function catalogFigures(report: unknown): CatalogFigures {
  const r = (report ?? {}) as ReportLike;
  const figures = emptyFigures();
  for (const c of Array.isArray(r.clients) ? r.clients : []) {
    if (typeof c?.id !== 'string') continue;
    figures.clientMinutes.set(c.id, Number(c.totalMinutes) || 0);
    // A project comes under each client its entries name (billed time keeps the client it was
    // billed to when the project moves): its minutes are those of all its rows.
    for (const p of Array.isArray(c.projects) ? c.projects : []) {
      figures.projectMinutes.set(p.id, (figures.projectMinutes.get(p.id) ?? 0) + (Number(p.totalMinutes) || 0));
    }
  }
  for (const b of Array.isArray(r.budgets) ? r.budgets : []) {
    if (readableBudget(b)) figures.budgets.set(b.projectId, b);
  }
  for (const o of Array.isArray(r.openByClient) ? r.openByClient : []) {
    if (typeof o?.clientId === 'string' && Number.isFinite(o.amount)) figures.open.set(o.clientId, o);
  }
  return figures;
}

const accentless = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
const byShownName = (a: string, b: string) => accentless(a).localeCompare(accentless(b));
/** Clients and projects sorted ignoring case and accents by the names their rows show (trimmed, a
 * blank one named as unknown), so that a row stands where its name reads. */
const byClientName = (a: Client, b: Client) => byShownName(clientName(a), clientName(b));
const byProjectName = (a: Project, b: Project) => byShownName(projectName(a), projectName(b));

export const activeClients = (catalog: Catalog) => catalog.clients.filter((c) => c.isActive).sort(byClientName);
// The active projects of each client, sorted by name, made once per catalog (a catalog is read anew
// for each change, never changed in place): the list asks for them per client on every keystroke.
const activeProjectsByClient = new WeakMap<Catalog, Map<string, Project[]>>();

function activeProjectsIn(catalog: Catalog, clientId: string | null): readonly Project[] {
  let byClient = activeProjectsByClient.get(catalog);
  if (!byClient) {
    byClient = new Map();
    for (const p of catalog.projects) {
      if (!p.isActive || !p.clientId) continue;
      const key = idKey(p.clientId);
      const list = byClient.get(key);
      if (list) list.push(p);
      else byClient.set(key, [p]);
    }
    for (const list of byClient.values()) list.sort(byProjectName);
    activeProjectsByClient.set(catalog, byClient);
  }
  return (clientId && byClient.get(idKey(clientId))) || [];
}

export const activeProjectsOf = (catalog: Catalog, clientId: string | null): Project[] => [...activeProjectsIn(catalog, clientId)];

export function overBudgetCount(catalog: Catalog, clientId: string, figures: CatalogFigures): number {
  return activeProjectsIn(catalog, clientId).filter((p) => figures.budgets.get(p.id)?.state === 'over').length;
}
const hasBudgetIssue = (catalog: Catalog, clientId: string, figures: CatalogFigures) =>
  activeProjectsIn(catalog, clientId).some((p) => {
    const state = figures.budgets.get(p.id)?.state;
    return state !== undefined && state !== 'onTrack';
  });
const openAmount = (figures: CatalogFigures, clientId: string) => figures.open.get(clientId)?.amount ?? 0;

export type ListRow =
  | { kind: 'client'; id: string; client: Client; projectCount: number }
  | { kind: 'project'; id: string; project: Project; client: Client };

export function catalogChipCounts(catalog: Catalog, figures: CatalogFigures): Record<CatalogChip, number> {
  const active = activeClients(catalog);
  return {
    active: active.filter((c) => !isInternalId(c.id)).length,
    open: active.filter((c) => openAmount(figures, c.id) > 0).length,
    budget: active.filter((c) => hasBudgetIssue(catalog, c.id, figures)).length,
    archived: archivedItems(catalog, '').length,
  };
}

/** Active clients (the internal one last) with their active projects, narrowed by the chip and the search. */
export function catalogRows(catalog: Catalog, chip: CatalogChip, search: string, figures: CatalogFigures): ListRow[] {
  const needle = searchText(search.trim());
  const clients = activeClients(catalog)
    .filter((c) => chip !== 'open' || openAmount(figures, c.id) > 0)
    .filter((c) => chip !== 'budget' || hasBudgetIssue(catalog, c.id, figures));
  const ordered = [...clients.filter((c) => !isInternalId(c.id)), ...clients.filter((c) => isInternalId(c.id))];
  const rows: ListRow[] = [];
  for (const client of ordered) {
    const projects = activeProjectsIn(catalog, client.id);
    const clientHit = !needle || searchText(client.name ?? '').includes(needle);
    const shown = clientHit ? projects : projects.filter((p) => searchText(p.name ?? '').includes(needle));
    if (!clientHit && shown.length === 0) continue;
    rows.push({ kind: 'client', id: client.id, client, projectCount: projects.length });
    for (const project of shown) rows.push({ kind: 'project', id: project.id, project, client });
  }
  return rows;
}

export type ArchivedItem =
  | { kind: 'client'; id: string; name: string; client: Client }
  | { kind: 'project'; id: string; name: string; project: Project; client: Client | null };

/** Inactive clients, then inactive projects, each sorted by name and named as shown; the search matches
 * names (projects also by client). */
export function archivedItems(catalog: Catalog, search: string): ArchivedItem[] {
  const needle = searchText(search.trim());
  const hit = (...names: (string | null | undefined)[]) => !needle || names.some((n) => searchText(n ?? '').includes(needle));
  const clients = catalog.clients
    .filter((c) => !c.isActive && hit(c.name))
    .sort(byClientName)
    .map((client): ArchivedItem => ({ kind: 'client', id: client.id, name: clientName(client), client }));
  const clientOf = clientFinder(catalog.clients);
  const projects = catalog.projects
    .filter((p) => !p.isActive)
    .map((project) => ({ project, client: clientOf(project.clientId) ?? null }))
    .filter(({ project, client }) => hit(project.name, client?.name))
    .sort((a, b) => byProjectName(a.project, b.project))
    .map(({ project, client }): ArchivedItem => ({ kind: 'project', id: project.id, name: projectName(project), project, client }));
  return [...clients, ...projects];
}

/** An archived row's second line: a client's rate in its currency (else `currencyCode`), or a project's
 * client set apart from the words after it, then the day it was archived. */
export function archiveMeta(item: ArchivedItem, currencyCode: string): string {
  const on = item.kind === 'client' ? item.client.updatedAt : item.project.updatedAt;
  const first =
    item.kind === 'client'
      ? formatMoney(item.client.hourlyRate, item.client.currencyCode || currencyCode)
      : isolatedName(clientName(item.client));
  return [first, on ? uiText('archive.archivedOn', formatDateShort(on)) : null].filter(Boolean).join(' · ');
}

export interface PagerPosition {
  index: number;
  total: number;
  previous: string | null;
  next: string | null;
}

export function pagerPosition(ids: string[], id: string): PagerPosition | null {
  const at = ids.indexOf(id);
  if (at < 0) return null;
  return { index: at + 1, total: ids.length, previous: ids[at - 1] ?? null, next: ids[at + 1] ?? null };
}

/** The page header's pager among `ids`, or none when `id` is not among them. */
export function headerPager(ids: string[], id: string, labels: { prev: string; next: string }, open: (id: string) => void) {
  const at = pagerPosition(ids, id);
  if (!at) return undefined;
  return {
    index: at.index,
    total: at.total,
    prevLabel: labels.prev,
    nextLabel: labels.next,
    onprev: () => at.previous && open(at.previous),
    onnext: () => at.next && open(at.next),
  };
}

export function effectiveProjectRate(project: Pick<Project, 'hourlyRate'>, client: Pick<Client, 'hourlyRate'> | null): number {
  return (project.hourlyRate ?? 0) > 0 ? (project.hourlyRate as number) : (client?.hourlyRate ?? 0);
}

const baseColours = ['#5B8DEF', '#A77BDC', '#E8789A', '#4FB6C9', '#A68A64', '#9AA6B2', '#A6A8C4'];
/** The offered colours, with the client's own one after them when it is another hex colour. A stored
 * colour the picker cannot choose (no hex colour) gets no swatch: its text stays in the hex field. */
export function clientColours(own?: string | null): string[] {
  const hex = hexColor(own);
  return hex && !baseColours.some((c) => sameColor(c, hex)) ? [...baseColours, hex] : baseColours;
}

const baseCurrencies = ['EUR', 'USD', 'GBP', 'CHF', 'SEK', 'NOK', 'DKK', 'PLN', 'CZK', 'CAD', 'AUD', 'JPY'];
export function currencyChoices(current?: string | null): { value: string; label: string }[] {
  const codes = current && !baseCurrencies.includes(current) ? [...baseCurrencies, current] : baseCurrencies;
  return codes.map((code) => ({ value: code, label: `${code}  ${currencySymbol(code)}` }));
}

export const roundingIncrements = [0, 1, 5, 6, 10, 15, 30];
/** The offered increments, with a stored one they do not hold (written elsewhere) in its place among them. */
export function roundingChoices(current?: number | null): { value: string; label: string }[] {
  const extra = Number.isInteger(current) && current! > 1 && !roundingIncrements.includes(current!);
  const increments = extra ? [...roundingIncrements, current!].sort((a, b) => a - b) : roundingIncrements;
  return increments.map((n) => ({
    value: String(n),
    label: n === 0 ? uiText('billing.rounding.increment.inherit') : n === 1 ? uiText('billing.rounding.increment.none') : uiText('billing.rounding.increment.minutesFallback', n),
  }));
}
export const roundingModeChoices = () =>
  (['up', 'down', 'nearest'] as const).map((m) => ({ value: m, label: uiText(`billing.rounding.mode.${m}`) }));

/** The meter of a budget: used up to the limit, and the excess beyond it. */
export function budgetMeter(b: Pick<BudgetRow, 'consumed' | 'limit'>) {
  return {
    parts: [
      { value: Math.min(b.consumed, b.limit), pattern: 'solid' as const },
      { value: Math.max(0, b.consumed - b.limit), pattern: 'hatch' as const },
    ],
    scale: Math.max(b.consumed, b.limit),
  };
}

/** How far a budget is over its limit, in its unit. An hours limit is its hours times 60 and may lie a
 * hair beside its whole minute, so hours tell the difference of the whole minutes its figures show. */
export function budgetExcess(b: Pick<BudgetRow, 'budgetType' | 'consumed' | 'limit' | 'currencyCode'>): string {
  return b.budgetType === 'hours'
    ? hoursMinutes(Math.round(b.consumed) - Math.round(b.limit))
    : formatMoney(b.consumed - b.limit, b.currencyCode);
}

export type DeletePlanKind = 'empty' | 'all' | 'partial';
export function deletePlanKind(plan: { deleteCount: number; keepCount: number }): DeletePlanKind {
  if (plan.keepCount > 0) return 'partial';
  return plan.deleteCount > 0 ? 'all' : 'empty';
}

/** The message and confirm label of deleting a project under its plan. */
export function deletePlanTexts(plan: { deleteCount: number; deleteMinutes: number; keepCount: number }): { message: string; confirmLabel: string } {
  const hours = hoursMinutes(plan.deleteMinutes);
  switch (deletePlanKind(plan)) {
    case 'empty':
      return { message: uiText('main.kunden.deletePlan.empty'), confirmLabel: uiText('main.kunden.deletePlan.empty.confirm') };
    case 'all':
      return {
        message: countedText('main.kunden.deletePlan.all', plan.deleteCount, hours),
        confirmLabel: countedText('main.kunden.deletePlan.all.confirm', plan.deleteCount),
      };
    default:
      return {
        message: `${countedText('main.kunden.deletePlan.partial', plan.deleteCount, hours)} ${countedText('main.kunden.deletePlan.kept', plan.keepCount)}`,
        confirmLabel: countedText('main.kunden.deletePlan.partial.confirm', plan.deleteCount),
      };
  }
}

/** The archive question's message: singular for exactly one active project, else the plural with the count. */
export function archiveClientMessage(activeProjects: number): string {
  return countedText('main.kunden.archiveClient.message', activeProjects);
}
