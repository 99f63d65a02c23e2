// Every start and stop of a timer in a window goes through these actions: one switch-or-parallel
// question, one start in flight at a time, one way of reporting failures.

import { appCommands } from '../../core/commands';
import { appStore, errorText } from '../../core/store.svelte';
import { uiText } from '../../core/texts.svelte';
import type { MenuSuggestion, NudgeRequest, SuggestionChip } from '../../core/wire';
import { showNotice } from '../notice';
import { catalogSectionText, type CatalogTarget } from '../main/catalogTarget';
import { projectName as shownProjectName } from './catalog.svelte';
import type { EntryDraft } from './draft';
import { countedText } from '../format';
import { choicePrompt, entrySheet, meetingQueue, newEntry, nudgeCard } from './overlays.svelte';

/** Where a start came from, as the native side names it (the main window's starts are "panel" ones). */
export type StartSource =
  | 'panel'
  | 'suggestion'
  | 'chip'
  | 'continue'
  | 'tray'
  | 'nudge'
  | 'onboarding'
  | 'recovery'
  | 'mcp'
  | 'deepLink'
  | 'cli';

export interface StartOptions {
  parallel?: boolean;
  description?: string | null;
  backdateToUntracked?: boolean;
  source?: StartSource;
}

export interface StartTimerRequest {
  projectId: string;
  description: string | null;
  mode: 'replace' | 'parallel';
  backdateToUntracked: boolean;
  source: StartSource;
}

/** One start request per web view at a time. */
export const timerSession = $state({ isStarting: false });

function startFailed(error: unknown): void {
  void showNotice({ title: uiText('timer.error.title'), message: uiText('timer.error.startFailed', errorText(error)) });
}
/** The native side words a stop its store refused as a failed stop already: shown as it is, not
 * wrapped in that wording a second time. Any other failure is told as a failed stop. */
function stopFailureText(error: unknown): string {
  const text = errorText(error);
  const [head, tail] = uiText('timer.error.saveFailed', '\u0000').split('\u0000');
  return text.startsWith(head) && text.endsWith(tail) ? text : uiText('timer.error.saveFailed', text);
}
function stopFailed(error: unknown): void {
  void showNotice({ title: uiText('timer.error.title'), message: stopFailureText(error) });
}

async function sendStart(request: StartTimerRequest): Promise<boolean> {
  if (timerSession.isStarting) return false;
  timerSession.isStarting = true;
  try {
    await appCommands.startTimer({ ...request });
    return true;
  } catch (error) {
    startFailed(error);
    return false;
  } finally {
    timerSession.isStarting = false;
  }
}

/** Starts a timer on the project; without `parallel` and with timers running, asks to switch or run in parallel. */
export async function startProject(projectId: string, projectName: string, options: StartOptions = {}): Promise<boolean> {
  let mode: StartTimerRequest['mode'] = options.parallel ? 'parallel' : 'replace';
  const running = appStore.timers.length;
  if (!options.parallel && running > 0) {
    const answer = await choicePrompt.ask({
      title: countedText('main.start.choice.title', running),
      message: uiText('main.start.choice.message', shownProjectName({ name: projectName })),
      confirmLabel: uiText('main.start.choice.stop'),
      alternativeLabel: uiText('main.start.choice.parallel'),
      alternativeIcon: 'layers',
      cancelLabel: uiText('common.cancel'),
    });
    if (answer === null) return false;
    mode = answer === 'alternative' ? 'parallel' : 'replace';
  }
  return sendStart({
    projectId,
    description: options.description ?? null,
    mode,
    backdateToUntracked: Boolean(options.backdateToUntracked) && running === 0,
    source: options.source ?? 'panel',
  });
}

/** Stops the running timers and starts the project, without asking (the user chose to switch). */
export function switchToProject(projectId: string): Promise<boolean> {
  return sendStart({ projectId, description: null, mode: 'replace', backdateToUntracked: false, source: 'panel' });
}

/** Starts on the internal project, creating it first when needed. */
export async function startInternal(): Promise<boolean> {
  let project;
  try {
    project = await appCommands.ensureInternalProject();
  } catch (error) {
    startFailed(error);
    return false;
  }
  return startProject(project.id, project.name ?? '', { source: 'panel' });
}

export function startSuggestion(suggestion: MenuSuggestion, parallel: boolean): Promise<boolean> {
  return startProject(suggestion.projectId, suggestion.projectName, {
    parallel,
    source: 'suggestion',
    backdateToUntracked: Boolean(appStore.snapshot?.untracked),
  });
}

export function startChip(chip: SuggestionChip, parallel: boolean): Promise<boolean> {
  return startProject(chip.projectId, chip.projectName, { parallel, source: 'chip' });
}

export async function stopEntryTimer(entryId: string): Promise<void> {
  try {
    await appCommands.stopTimer(entryId);
  } catch (error) {
    stopFailed(error);
  }
}

/** Stops the timers one after another; a failure does not keep the next from stopping. */
export async function stopEntryTimers(entryIds: string[]): Promise<void> {
  for (const id of entryIds) await stopEntryTimer(id);
}

export async function stopEveryTimer(): Promise<void> {
  try {
    await appCommands.stopAllTimers();
  } catch (error) {
    stopFailed(error);
  }
}

export function openNewEntry(initial: EntryDraft | null = null): void {
  newEntry.show(initial);
}

export function openEntry(id: string): void {
  entrySheet.show(id);
}

export function openCatalog(target: CatalogTarget): Promise<void> {
  return appCommands.openMainWindow('kunden', catalogSectionText(target)).then(
    () => undefined,
    () => undefined,
  );
}

export function openNewClient(): Promise<void> {
  return openCatalog({ kind: 'newClient' });
}

export function openMeetingFlow(): void {
  const list = appStore.snapshot?.unassigned ?? [];
  if (list.length === 0) return;
  meetingQueue.show(JSON.parse(JSON.stringify(list)));
}

export function openNudgeCard(nudge: Pick<NudgeRequest, 'id'>): void {
  nudgeCard.show(nudge.id);
}

/** The trimmed text, or null when nothing is left. */
export function blankToNull(text: string | null | undefined): string | null {
  const t = (text ?? '').trim();
  return t ? t : null;
}
