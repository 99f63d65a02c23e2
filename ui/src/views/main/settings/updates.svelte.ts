// Checking for, downloading and installing an update from the about pane: a small state machine
// that lives as long as the main window and never installs while the user is editing something.

import { askChoice, feedbackState } from '../../../kit/layers/feedback.svelte';
import { modalLayerOpen } from '../../../kit/layers/stack.svelte';
import { appCommands, listenEvent, updateProgressEvent } from '../../../core/commands';
import { errorText } from '../../../core/store.svelte';
import { uiText } from '../../../core/texts.svelte';
import type { AppSnapshot } from '../../../core/wire';
import { catalogCreate, entrySheet, newEntry } from '../../entry/overlays.svelte';
import { mainNav } from '../nav.svelte';

export interface UpdateOffer {
  version: string;
  notes: string | null;
}
export type UpdateStep = 'check' | 'download' | 'install';
export type UpdateState =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'upToDate'; message: string | null }
  | { phase: 'available' | 'downloading' | 'downloaded' | 'installing'; offer: UpdateOffer }
  | { phase: 'failed'; step: UpdateStep; message: string; offer: UpdateOffer | null };
export interface UpdateProgress {
  downloaded: number;
  total: number | null;
  installing?: boolean;
}
export interface UpdateActions {
  check: () => Promise<{ offer: UpdateOffer | null; message: string | null }>;
  download: () => Promise<string | null | void>;
  install: () => Promise<boolean>;
}

const cleanNotes = (notes: string | null | undefined): string | null => notes?.trim() || null;

const running = (s: UpdateState) => s.phase === 'checking' || s.phase === 'downloading' || s.phase === 'installing';

export function canRunUpdateStep(state: UpdateState, step: UpdateStep): boolean {
  if (running(state)) return false;
  if (step === 'check') return true;
  if (step === 'download') return state.phase === 'available' || (state.phase === 'failed' && state.step === 'download' && state.offer !== null);
  return state.phase === 'downloaded' || (state.phase === 'failed' && state.step === 'install' && state.offer !== null);
}

const offerOf = (s: UpdateState): UpdateOffer | null => ('offer' in s ? s.offer : null);

export async function runUpdateStep(
  state: UpdateState,
  step: UpdateStep,
  actions: UpdateActions,
  publish: (s: UpdateState) => void,
): Promise<UpdateState> {
  if (!canRunUpdateStep(state, step)) return state;
  const set = (s: UpdateState) => (publish(s), s);
  if (step === 'check') {
    set({ phase: 'checking' });
    try {
      const result = await actions.check();
      if (result.offer) return set({ phase: 'available', offer: result.offer });
      return set({ phase: 'upToDate', message: result.message?.trim() || null });
    } catch (error) {
      return set({ phase: 'failed', step: 'check', message: errorText(error), offer: null });
    }
  }
  const offer = offerOf(state) as UpdateOffer;
  set({ phase: step === 'download' ? 'downloading' : 'installing', offer });
  try {
    if (step === 'download') {
      const version = await actions.download();
      const other = typeof version === 'string' && version.trim() !== '' && version.trim() !== offer.version;
      return set({ phase: 'downloaded', offer: other ? { version: version.trim(), notes: null } : offer });
    }
    if (!(await actions.install())) return set(state);
    return { phase: 'installing', offer };
  } catch (error) {
    return set({ phase: 'failed', step, message: errorText(error), offer });
  }
}

export interface UpdateView {
  status: string | null;
  error: boolean;
  next: 'download' | 'install' | null;
  meter: 'download' | 'install' | null;
}

export function updateView(s: UpdateState, text: (key: string, params?: Record<string, unknown>) => string): UpdateView {
  switch (s.phase) {
    case 'idle':
      return { status: null, error: false, next: null, meter: null };
    case 'checking':
      return { status: text('updates.checking'), error: false, next: null, meter: null };
    case 'upToDate':
      return { status: s.message ?? text('updates.upToDate'), error: false, next: null, meter: null };
    case 'available':
    case 'downloading':
      return {
        status: text('updates.available', { version: s.offer.version }),
        error: false,
        next: 'download',
        meter: s.phase === 'downloading' ? 'download' : null,
      };
    case 'downloaded':
    case 'installing':
      return {
        status: text('updates.downloaded', { version: s.offer.version }),
        error: false,
        next: 'install',
        meter: s.phase === 'installing' ? 'install' : null,
      };
    case 'failed':
      return { status: s.message || text('updates.failed'), error: true, next: s.step === 'check' ? null : s.step, meter: null };
  }
}

/** The meter's fill (0 to 1) and value text: a percentage when the size is known or while installing, else MB. */
export function progressMeter(progress: UpdateProgress | null, installing: boolean): { ratio: number; text: string } {
  const downloaded = progress?.downloaded ?? 0;
  const total = progress?.total ?? null;
  const raw = installing ? 1 : total ? downloaded / total : 0;
  const ratio = Math.min(1, Math.max(0, raw));
  if (installing || total) return { ratio, text: `${Math.round(ratio * 100)} %` };
  return { ratio, text: `${Math.round(downloaded / 1_048_576)} MB` };
}

/** True when nothing the user is editing would be lost by a restart. */
export function mayInstallUpdate(signal: AbortSignal): boolean {
  return (
    !signal.aborted &&
    mainNav.page === 'einstellungen' &&
    mainNav.pane === 'about' &&
    entrySheet.entryId === null &&
    !mainNav.dirty &&
    !newEntry.open &&
    !catalogCreate.clientOpen &&
    !catalogCreate.projectOpen &&
    !modalLayerOpen() &&
    feedbackState.confirm === null
  );
}

export async function confirmRunningTimers(signal: AbortSignal): Promise<boolean> {
  const answer = await askChoice({
    tone: 'irreversible',
    title: uiText('settings.general.updates.activeTimers.title'),
    message: uiText('settings.general.updates.activeTimers.message'),
    irreversibleNote: uiText('settings.updates.restarts'),
    confirm: { label: uiText('settings.general.updates.activeTimers.restart'), value: true },
    cancel: { label: uiText('settings.updates.later'), value: false },
    signal,
    abortValue: false,
  });
  return answer === true;
}

/** The native actions for one abort signal. */
export function nativeUpdateActions(signal: AbortSignal): UpdateActions {
  return {
    check: async () => {
      const r = await appCommands.checkForUpdates();
      const offer = r.available && r.version ? { version: r.version, notes: cleanNotes(r.notes) } : null;
      return { offer, message: r.message };
    },
    download: async () => (await appCommands.downloadUpdate()) as string | null | void,
    install: async () => {
      const snapshot: AppSnapshot = await appCommands.getSnapshot();
      if (!mayInstallUpdate(signal)) return false;
      if (snapshot.timers.length > 0) {
        if (!(await confirmRunningTimers(signal)) || !mayInstallUpdate(signal)) return false;
      }
      await appCommands.installUpdate(snapshot.timers.map((t) => t.entryId));
      return true;
    },
  };
}

const dialogOpen = () => modalLayerOpen() || feedbackState.confirm !== null;

export class UpdateController {
  state = $state.raw<UpdateState>({ phase: 'idle' });
  progress = $state.raw<UpdateProgress | null>(null);
  #subscribed = false;
  #offering = false;

  constructor(private readonly actionsFor: (signal: AbortSignal) => UpdateActions = nativeUpdateActions) {}

  /** Takes the snapshot's announcement (`undefined`: nothing passed). */
  seed(version?: string | null, notes?: string | null): void {
    const s = this.state;
    if (s.phase === 'available') {
      if (version === undefined) return;
      const sameNotes = notes === undefined || cleanNotes(notes) === s.offer.notes;
      if (version === s.offer.version && sameNotes) return;
      this.state = version ? { phase: 'available', offer: { version, notes: cleanNotes(notes) } } : { phase: 'idle' };
      return;
    }
    if (version && (s.phase === 'idle' || s.phase === 'upToDate')) {
      this.state = { phase: 'available', offer: { version, notes: cleanNotes(notes) } };
    }
  }

  async run(step: UpdateStep, signal: AbortSignal): Promise<UpdateState> {
    if (!this.#subscribed) {
      this.#subscribed = true;
      // Without the subscription the step still runs, only without its meter; the next step tries again.
      listenEvent<UpdateProgress>(updateProgressEvent, (p) => (this.progress = p)).catch((error) => {
        console.warn('update progress subscription failed', error);
        this.#subscribed = false;
      });
    }
    if (step === 'download') this.progress = null;
    const result = await runUpdateStep(this.state, step, this.actionsFor(signal), (s) => (this.state = s));
    if (result.phase !== 'installing') this.progress = null;
    return result;
  }

  async checkAndOffer(signal: AbortSignal, blocked?: () => string | null): Promise<void> {
    if (signal.aborted || this.#offering || !canRunUpdateStep(this.state, 'check')) return;
    this.#offering = true;
    try {
      const result = await this.run('check', signal);
      if (result.phase !== 'available' || signal.aborted || dialogOpen()) return;
      const reason = blocked?.() ?? null;
      const message = uiText('settings.general.updates.available', result.offer.version) + (reason ? ` ${reason}` : '');
      const confirmed = await askChoice({
        // The note that the app restarts shows with the irreversible tone; a blocked install only informs.
        tone: reason ? 'consequence' : 'irreversible',
        title: uiText('settings.updates.availableTitle'),
        message,
        irreversibleNote: uiText('settings.updates.appRestarts'),
        releaseNotes: result.offer.notes ? { version: result.offer.version, notes: result.offer.notes } : undefined,
        size: result.offer.notes ? 'M' : undefined,
        confirm: reason ? { label: uiText('settings.updates.later'), value: false } : { label: uiText('settings.updates.installNow'), value: true },
        cancel: reason ? { hidden: true, value: false } : { label: uiText('settings.updates.later'), value: false },
        signal,
        abortValue: false,
      });
      if (!confirmed) return;
      await Promise.resolve();
      const s = this.state;
      if (s.phase === 'available' && s.offer.version === result.offer.version) await this.installNow(signal, blocked);
    } finally {
      this.#offering = false;
    }
  }

  async installNow(signal: AbortSignal, blocked?: () => string | null): Promise<void> {
    const stopped = () => signal.aborted || dialogOpen() || Boolean(blocked?.());
    if (stopped()) return;
    const offer = offerOf(this.state);
    if (offer && canRunUpdateStep(this.state, 'download')) {
      const result = await this.run('download', signal);
      if (result.phase !== 'downloaded' || result.offer.version !== offer.version) return;
    }
    if (stopped()) return;
    await this.run('install', signal);
  }
}

export const updateController = new UpdateController();
