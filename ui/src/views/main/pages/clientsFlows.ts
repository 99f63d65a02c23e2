// Archiving, restoring and deleting clients and projects: each flow asks where it must, runs its
// command, reports the outcome and answers whether it completed.

import { appCommands } from '../../../core/commands';
import { errorText } from '../../../core/store.svelte';
import { uiText } from '../../../core/texts.svelte';
import type { Catalog, Client, Project } from '../../../core/wire';
import { confirmChoice, showToast } from '../../../kit/layers/feedback.svelte';
import { catalogCache, clientName, projectName } from '../../entry/catalog.svelte';
import { reportError } from '../../notice';
import { activeProjectsOf, archiveClientMessage, deletePlanTexts } from './clients';

/** Runs a write of the catalog; a failure is reported. */
async function attempt<T>(run: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
  try {
    const value = await run();
    catalogCache.written();
    return { ok: true, value };
  } catch (error) {
    void reportError(error);
    return { ok: false };
  }
}

export async function archiveProject(project: Project): Promise<boolean> {
  const name = projectName(project);
  const done = await attempt(() => appCommands.deleteProject(project.id));
  if (!done.ok) return false;
  showToast(done.value === 'archived' ? uiText('main.kunden.flow.archived', name) : uiText('main.kunden.flow.removedNoEntries', name));
  return true;
}

export async function deleteProject(project: Project): Promise<boolean> {
  const name = projectName(project);
  let plan;
  try {
    plan = await appCommands.projectDeletePlan(project.id);
  } catch (error) {
    showToast(errorText(error));
    return false;
  }
  if (plan.running) {
    showToast(uiText('main.kunden.flow.stopFirst'));
    return false;
  }
  const texts = deletePlanTexts(plan);
  const confirmed = await confirmChoice({
    tone: 'destructive',
    title: uiText('main.kunden.deleteProject.title', name),
    message: texts.message,
    confirmLabel: texts.confirmLabel,
    cancelLabel: uiText('common.cancel'),
  });
  if (!confirmed) return false;
  const done = await attempt(() => appCommands.deleteProjectAndEntries(project.id));
  if (!done.ok) return false;
  showToast(done.value === 'archived' ? uiText('main.kunden.flow.entriesDeletedArchived', name) : uiText('main.kunden.flow.projectDeleted', name));
  return true;
}

export async function archiveClient(client: Client, catalog: Catalog): Promise<boolean> {
  const name = clientName(client);
  const confirmed = await confirmChoice({
    tone: 'consequence',
    title: uiText('main.kunden.archiveClient.title', name),
    message: archiveClientMessage(activeProjectsOf(catalog, client.id).length),
    confirmLabel: uiText('main.kunden.archiveClient.confirm'),
    cancelLabel: uiText('common.cancel'),
  });
  if (!confirmed) return false;
  const done = await attempt(() => appCommands.deleteClient(client.id));
  if (!done.ok) return false;
  showToast(done.value === 'archived' ? uiText('main.kunden.flow.archived', name) : uiText('main.kunden.flow.removedNoTimes', name));
  return true;
}

export async function deleteClientPermanently(client: Client): Promise<boolean> {
  const name = clientName(client);
  const confirmed = await confirmChoice({
    tone: 'destructive',
    title: uiText('main.kunden.deleteClient.title', name),
    message: uiText('main.kunden.deleteClient.message'),
    confirmLabel: uiText('main.kunden.deleteClient.confirm'),
    cancelLabel: uiText('common.cancel'),
  });
  if (!confirmed) return false;
  const done = await attempt(() => appCommands.permanentlyDeleteClient(client.id));
  if (!done.ok) return false;
  showToast(uiText('main.kunden.flow.clientDeleted', name));
  return true;
}

export async function restore(item: { kind: 'client'; client: Client } | { kind: 'project'; project: Project }): Promise<boolean> {
  const name = item.kind === 'client' ? clientName(item.client) : projectName(item.project);
  const done = await attempt(() =>
    item.kind === 'client' ? appCommands.restoreClient(item.client.id) : appCommands.restoreProject(item.project.id),
  );
  if (!done.ok) return false;
  showToast(uiText('main.kunden.flow.restored', name));
  return true;
}
