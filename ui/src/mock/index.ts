// Development mock backend: an in-memory imitation of the native side, loaded only outside the web
// view and only in development and demo builds. It answers every command and emits the events.
import { settingsHandlers } from './settings';
import { type CommandName, type CommandResults, type NudgeKind } from '../core/wire';
import { windowLabel } from '../core/bridge';
import { viewKindOf } from '../core/shell/views';
import { commandWindows, pluginCommands } from 'virtual:rure-access';
import { panelMockHandle, recordCall } from './panel';
import { paletteHandlers } from './palette';
import { type Args, type Handlers, params, param, german, sleep, clone, text, msg, mockId, state } from './state';
import { buildSnapshot, miniView } from './snapshot';
import { emit, publish, showPanel, hidePanel, makeNudge, snapshotFailure } from './events';
import { appCommands } from './commands/app';
import { timerCommands } from './commands/timers';
import { entryCommands } from './commands/entries';
import { catalogCommands } from './commands/catalog';
import { integrationCommands } from './commands/integrations';
import { lifecycleCommands } from './commands/lifecycle';

export { mockId } from './state';
export { buildSnapshot, miniView } from './snapshot';
export { mockListen, publish } from './events';

const handlers: Handlers = {
  ...appCommands,
  ...timerCommands,
  ...entryCommands,
  ...paletteHandlers({ param, german, text, handlers: () => handlers as unknown as Record<string, (a: Args) => unknown> }),
  ...catalogCommands,
  ...integrationCommands,
  ...lifecycleCommands,
};


Object.assign(handlers, settingsHandlers({ ...handlers } as Record<string, (a: Args) => any>, { param, settings: () => state.settings, webhookSecret: (id) => { const w = state.webhooks.find((x) => x.id === id); return w ? { get: () => w.secret, set: (v) => (w.secret = v) } : null; }, publish, newId: mockId, german }));

/** Test hook: the names of the commands the mock answers. */
export const mockCommandNames = Object.keys(handlers);

/**
 * Test hook: how calls of a command fail. "refused" rejects with the text, as the native side
 * refuses; "transport" rejects with an `Error` of the text, as a broken bridge does; "silent"
 * never answers. The query parameter "refuse" (repeatable) refuses from the start: "name" with a
 * demo text, or "name:text".
 */
type MockFailure = { kind: 'refused' | 'transport' | 'silent'; text: string };
const commandFailures = new Map<string, MockFailure>();
const refusedText = () => msg('The command was refused.', 'Der Befehl wurde abgelehnt.');
for (const value of params.getAll('refuse')) {
  const at = value.indexOf(':');
  const name = at < 0 ? value : value.slice(0, at);
  if (name) commandFailures.set(name, { kind: 'refused', text: at < 0 ? refusedText() : value.slice(at + 1) });
}

/** True when the native side lets the window whose view runs here call `name`. */
export function mockAllows(name: string, label = viewKindOf(windowLabel())): boolean {
  if (pluginCommands.includes(name)) return true;
  return commandWindows[name]?.includes(label) ?? false;
}

export function mockInvoke<K extends CommandName>(name: K, args?: Args): Promise<CommandResults[K]>;
export function mockInvoke(name: string, args?: Args): Promise<unknown>;
export async function mockInvoke(name: string, args: Args = {}): Promise<unknown> {
  const answer = answerOf(name, args);
  const holding = heldAnswers.get(name);
  if (!holding) return answer;
  // A refusal waits as an answer does.
  await answer.catch(() => {});
  await new Promise<void>((go) => holding.push(go));
  return answer;
}

/**
 * Test hook: the answers of the commands named here wait, their work already done (its snapshot
 * published), until a test lets them go, in any order; as the native side's pool answers late
 * and out of order. Calls through the console handle's `invoke` answer at once.
 */
const heldAnswers = new Map<string, (() => void)[]>();

async function answerOf(name: string, args: Args): Promise<unknown> {
  await sleep(10);
  if (!mockAllows(name)) {
    // The native refusal text; logged as an error so that the browser tests fail on it.
    const refusal = `Command ${name} not allowed by ACL`;
    console.error(`[mock] ${refusal} (window "${viewKindOf(windowLabel())}")`);
    throw refusal;
  }
  if (name === 'get_snapshot' && snapshotFailure.text) throw snapshotFailure.text;
  const failure = commandFailures.get(name);
  if (failure) {
    lastArgs.set(name, clone(args ?? {}));
    recordCall(name, args);
    if (failure.kind === 'silent') return new Promise(() => {});
    throw failure.kind === 'transport' ? new Error(failure.text) : failure.text;
  }
  const handler = Object.hasOwn(handlers, name) ? (handlers[name as CommandName] as (args: Args) => unknown) : undefined;
  if (!handler) {
    console.warn(`[mock] unknown command ${name}`, args);
    throw `not implemented in mock: ${name}`;
  }
  lastArgs.set(name, clone(args ?? {}));
  recordCall(name, args);
  return clone(await handler(args ?? {}));
}

/** Test hook: the arguments of each command's latest call. */
const lastArgs = new Map<string, Args>();

// Debugging handle.
if (typeof window !== 'undefined') {
  (window as unknown as { __rureMock: unknown }).__rureMock = {
    snapshot: () => buildSnapshot(),
    publish: (dataChanged = true) => publish(dataChanged),
    miniView: () => miniView(),
    get miniWidth() {
      return state.miniWidth;
    },
    nudge: (kind: NudgeKind = 'forgotToStart') => {
      state.nudge = makeNudge(kind);
      emit('nudge://show', clone(state.nudge));
      publish(false);
    },
    showPanel: (reason = 'tray') => showPanel(reason),
    hidePanel: (reason = 'other', comeBack = true) => hidePanel(reason, comeBack),
    toast: (key = 'menubar.export.success', kind = 'success') => emit('rure://toast', { kind, key, args: [] }),
    // The program's answer to the main window's close button while the window reports unsaved input.
    closeRequested: () => emit('main://close-requested', null),
    overlay: (kind?: string, entryId?: string) => emit('panel://open-overlay', { kind: kind ?? null, entryId: entryId ?? null }),
    error: (message: string) => {
      state.lastError = message;
      publish(false);
    },
    invoke: (name: string, args: Args = {}) => answerOf(name, args),
    // Holds the answers of `name` from the next call on (see `heldAnswers`).
    holdAnswers: (name: string) => {
      if (!heldAnswers.has(name)) heldAnswers.set(name, []);
    },
    /** How many answers of `name` are held. */
    heldAnswers: (name: string) => heldAnswers.get(name)?.length ?? 0,
    // Lets the held answers at the `at` places (0 the oldest held) go in that order; with no places
    // lets all go and answers the next calls at once again.
    releaseAnswers: (name: string, at?: number[]) => {
      const waiting = heldAnswers.get(name) ?? [];
      if (at === undefined) {
        heldAnswers.delete(name);
        for (const go of waiting) go();
        return;
      }
      const chosen = at.map((i) => waiting[i]);
      for (const go of chosen) waiting.splice(waiting.indexOf(go), 1);
      for (const go of chosen) go();
    },
    lastArgs: (name: string) => clone(lastArgs.get(name) ?? null),
    // Marks entries as billed in the invoicing app, as its sync would.
    invoice: (entryIds: string[], ref = 'urn:kg:invoice:mock-001') => {
      for (const e of state.entries) if (entryIds.includes(e.id)) e.kgInvoiceRef = ref;
      publish();
    },
    failSnapshot: (message: string | null) => {
      snapshotFailure.text = message;
    },
    // Makes calls of `name` fail (see `MockFailure`); a null text answers them again.
    refuse: (name: string, text: string | null = refusedText(), kind: MockFailure['kind'] = 'refused') => {
      if (text === null) commandFailures.delete(name);
      else commandFailures.set(name, { kind, text });
    },
    ...panelMockHandle({ emit, makeNudge, buildSnapshot, miniView, publish, state }),
  };
}
