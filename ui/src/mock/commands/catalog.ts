// Client and project commands.

import { INTERNAL_CLIENT_ID, INTERNAL_PROJECT_ID, makeClient, makeProject } from '../demo';
import { type Args, type Handlers, clone, iso, text, msg, mockId, state, clientOf, projectOf, mergeKnownKeys, checkNameShape, checkNameFree } from '../state';
import { publish } from '../events';

export function catalogDelete(kind: 'client' | 'project', id: string): 'deleted' | 'archived' {
  if (id === INTERNAL_CLIENT_ID || id === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
  if (kind === 'client') {
    const c = clientOf(id);
    if (!c) throw msg('Client not found.', 'Kunde nicht gefunden.');
    const used = state.projects.some((p) => p.clientId === id && p.isActive) || state.entries.some((e) => e.clientId === id);
    if (used) {
      c.isActive = false;
      for (const p of state.projects) if (p.clientId === id) p.isActive = false;
    } else state.clients = state.clients.filter((x) => x.id !== id);
    c.updatedAt = iso(Date.now());
    publish();
    return used ? 'archived' : 'deleted';
  }
  const p = projectOf(id);
  if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
  const used = state.entries.some((e) => e.projectId === id);
  if (used) {
    p.isActive = false;
    p.updatedAt = iso(Date.now());
  } else state.projects = state.projects.filter((x) => x.id !== id);
  publish();
  return used ? 'archived' : 'deleted';
}

// The native side's text (in German only) for a permanent deletion of a client still active.
const ONLY_ARCHIVED_DELETABLE = 'Nur archivierte Einträge können endgültig gelöscht werden.';
const DUPLICATE_CLIENT = 'A client with this name already exists';
const DUPLICATE_PROJECT = 'A project with this name already exists for this client';

/** Refuses a rate, or a budget's amount, beyond what the program stores, as it refuses them. */
function checkAmounts(input: Args): void {
  const fits = (amount: unknown) => amount === undefined || Math.abs(Number(amount)) <= 1e12;
  if (!fits(input.hourlyRate) || (input.budgetType && !fits(input.budgetAmount))) throw text('main.kunden.rate.tooLarge');
}

/** The name a client is saved under, refused as the store refuses it; a client keeps a name it holds. */
function clientName(name: unknown, ownId: string | null): string {
  const trimmed = String(name ?? '').trim();
  checkNameShape('Client name', trimmed);
  checkNameFree(trimmed, state.clients.filter((c) => c.id !== ownId).map((c) => c.name), DUPLICATE_CLIENT);
  return trimmed;
}

/** The same for a project, whose name need only differ from those of its client's other projects. */
function projectName(name: unknown, clientId: unknown, ownId: string | null): string {
  const trimmed = String(name ?? '').trim();
  checkNameShape('Project name', trimmed);
  if (!clientId) throw 'Client ID is required';
  if (!clientOf(String(clientId))) throw 'Client not found';
  checkNameFree(trimmed, state.projects.filter((p) => p.clientId === clientId && p.id !== ownId).map((p) => p.name), DUPLICATE_PROJECT);
  return trimmed;
}

export const catalogCommands = {
  get_catalog: () => ({ clients: clone(state.clients), projects: clone(state.projects) }),
  ensure_internal_project: () => {
    const p = projectOf(INTERNAL_PROJECT_ID);
    if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
    return clone(p);
  },
  dismiss_internal_hint: () => {
    state.runtime.internalHintDismissed = true;
    publish(false);
  },
  create_client: (a) => {
    const input = a.input ?? {};
    checkAmounts(input);
    const c = makeClient({ ...clone(input), id: mockId(), name: clientName(input.name, null) }, iso(Date.now()));
    state.clients.push(c);
    publish();
    return c.id;
  },
  update_client: (a) => {
    if (a.clientId === INTERNAL_CLIENT_ID) throw text('internal.error.protected');
    const c = clientOf(a.clientId);
    if (!c) throw msg('Client not found.', 'Kunde nicht gefunden.');
    const input = a.input ?? {};
    checkAmounts(input);
    const name = 'name' in input ? clientName(input.name, c.id) : c.name;
    mergeKnownKeys(c, { ...input, name });
    publish();
  },
  delete_client: (a) => catalogDelete('client', a.clientId),
  restore_client: (a) => {
    const c = clientOf(a.clientId);
    if (c) c.isActive = true;
    publish();
  },
  permanently_delete_client: (a) => {
    if (a.clientId === INTERNAL_CLIENT_ID) throw text('internal.error.protected');
    if (clientOf(a.clientId)?.isActive) throw ONLY_ARCHIVED_DELETABLE;
    state.clients = state.clients.filter((c) => c.id !== a.clientId);
    const gone = new Set(state.projects.filter((p) => p.clientId === a.clientId).map((p) => p.id));
    state.projects = state.projects.filter((p) => !gone.has(p.id));
    state.entries = state.entries.filter((e) => e.clientId !== a.clientId && !gone.has(e.projectId ?? ''));
    publish();
  },
  create_project: (a) => {
    const input = a.input ?? {};
    checkAmounts(input);
    const name = projectName(input.name, input.clientId, null);
    const p = makeProject({ ...clone(input), id: mockId(), clientId: input.clientId, name }, iso(Date.now()));
    state.projects.push(p);
    publish();
    return p.id;
  },
  update_project: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    const p = projectOf(a.projectId);
    if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
    const input = a.input ?? {};
    checkAmounts(input);
    // An empty client id moves nothing, as in the program.
    const clientId = input.clientId || p.clientId;
    const name = 'name' in input ? projectName(input.name, clientId, p.id) : p.name;
    mergeKnownKeys(p, { ...input, name, clientId });
    publish();
  },
  delete_project: (a) => catalogDelete('project', a.projectId),
  restore_project: (a) => {
    const p = projectOf(a.projectId);
    if (p) p.isActive = true;
    publish();
  },
  permanently_delete_project: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    state.projects = state.projects.filter((p) => p.id !== a.projectId);
    state.entries = state.entries.filter((e) => e.projectId !== a.projectId);
    publish();
  },
  // Invoiced entries are kept; every other one, a running timer too, counts as deleted.
  project_delete_plan: (a) => {
    const list = state.entries.filter((e) => e.projectId === a.projectId);
    const del = list.filter((e) => !e.kgInvoiceRef);
    return { deleteCount: del.length, deleteMinutes: del.reduce((s, e) => s + e.duration, 0), keepCount: list.length - del.length, running: list.some((e) => e.isRunning) };
  },
  // While a timer of the project runs nothing is deleted.
  delete_project_and_entries: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    if (state.entries.some((e) => e.projectId === a.projectId && e.isRunning)) throw text('main.projects.delete.running');
    state.entries = state.entries.filter((e) => e.projectId !== a.projectId || e.kgInvoiceRef);
    return catalogDelete('project', a.projectId);
  },
} satisfies Partial<Handlers>;
