// Client and project commands.

import { INTERNAL_CLIENT_ID, INTERNAL_PROJECT_ID, makeClient, makeProject } from '../demo';
import { type Handlers, clone, iso, text, msg, mockId, state, clientOf, projectOf, mergeKnownKeys } from '../state';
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
    if (!String(input.name ?? '').trim()) throw msg('A client needs a name.', 'Ein Kunde braucht einen Namen.');
    const c = makeClient({ ...clone(input), id: mockId(), name: String(input.name).trim() }, iso(Date.now()));
    state.clients.push(c);
    publish();
    return c.id;
  },
  update_client: (a) => {
    if (a.clientId === INTERNAL_CLIENT_ID) throw text('internal.error.protected');
    const c = clientOf(a.clientId);
    if (!c) throw msg('Client not found.', 'Kunde nicht gefunden.');
    mergeKnownKeys(c, a.input);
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
    state.clients = state.clients.filter((c) => c.id !== a.clientId);
    const gone = new Set(state.projects.filter((p) => p.clientId === a.clientId).map((p) => p.id));
    state.projects = state.projects.filter((p) => !gone.has(p.id));
    state.entries = state.entries.filter((e) => e.clientId !== a.clientId && !gone.has(e.projectId ?? ''));
    publish();
  },
  create_project: (a) => {
    const input = a.input ?? {};
    if (!clientOf(input.clientId)) throw msg('Choose a client first.', 'Zuerst einen Kunden wählen.');
    if (!String(input.name ?? '').trim()) throw msg('A project needs a name.', 'Ein Projekt braucht einen Namen.');
    const p = makeProject({ ...clone(input), id: mockId(), clientId: input.clientId, name: String(input.name).trim() }, iso(Date.now()));
    state.projects.push(p);
    publish();
    return p.id;
  },
  update_project: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    const p = projectOf(a.projectId);
    if (!p) throw msg('Project not found.', 'Projekt nicht gefunden.');
    mergeKnownKeys(p, a.input);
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
  project_delete_plan: (a) => {
    const list = state.entries.filter((e) => e.projectId === a.projectId);
    const del = list.filter((e) => !e.kgInvoiceRef && !e.isRunning);
    return { deleteCount: del.length, deleteMinutes: del.reduce((s, e) => s + e.duration, 0), keepCount: list.length - del.length, running: list.some((e) => e.isRunning) };
  },
  delete_project_and_entries: (a) => {
    if (a.projectId === INTERNAL_PROJECT_ID) throw text('internal.error.protected');
    state.entries = state.entries.filter((e) => e.projectId !== a.projectId || e.kgInvoiceRef || e.isRunning);
    return catalogDelete('project', a.projectId);
  },
} satisfies Partial<Handlers>;
