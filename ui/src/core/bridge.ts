// The web view's injected script interface, seen from the UI. Everything that touches the
// framework globals lives here, so the command layer, the shell and the clipboard wrappers share
// one definition of "inside the web view".

import { commitTypedText } from '../kit/keys';

export interface FrameworkInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback?(id: number): void;
  metadata?: { currentWindow?: { label?: string } };
}

interface FrameworkGlobal {
  __RURE_WEBVIEW__?: boolean;
  __RURE_IPC__?: FrameworkInternals;
}

function globalObject(): FrameworkGlobal {
  return globalThis as unknown as FrameworkGlobal;
}

/** The injected IPC object, or null outside our web views (presence flag missing). */
export function framework(): FrameworkInternals | null {
  const g = globalObject();
  if (g.__RURE_WEBVIEW__ === true && g.__RURE_IPC__) return g.__RURE_IPC__;
  return null;
}

// A surrogate pair, or a surrogate standing alone (matched code unit by code unit).
const surrogates = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

/** The text with every lone surrogate replaced by U+FFFD, as a browser writes such text as UTF-8. */
function wellFormedText(text: string): string {
  surrogates.lastIndex = 0;
  if (!surrogates.test(text)) return text;
  return text.replace(surrogates, (m) => (m.length === 2 ? m : '\uFFFD'));
}

/**
 * The value as it is to be written as JSON, with its texts (keys too) well formed: the native
 * side reads UTF-8, and an escaped lone surrogate (a pasted fragment, half an emoji cut off) made
 * it refuse the whole message.
 */
function wellFormed(value: unknown, key = ''): unknown {
  if (typeof value === 'string') return wellFormedText(value);
  if (value === null || typeof value !== 'object') return value;
  const json = (value as { toJSON?: (key: string) => unknown }).toJSON;
  if (typeof json === 'function') return wellFormed(json.call(value, key), key);
  if (Array.isArray(value)) return value.map((item, i) => wellFormed(item, String(i)));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) out[wellFormedText(k)] = wellFormed(v, k);
  return out;
}

/** Sends a command through the injected IPC object, every text in it well formed. */
export function invokeNative<T = unknown>(
  fw: FrameworkInternals,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return fw.invoke(wellFormedText(cmd), wellFormed(args) as Record<string, unknown>) as Promise<T>;
}

/** True when the document runs inside the web-view framework (its presence flag is set). */
export function insideFramework(): boolean {
  return framework() !== null;
}

/**
 * The window label: inside the framework from the current window's metadata, outside from the
 * `window` query parameter, and "panel" when neither says anything.
 */
export function windowLabel(): string {
  const fw = framework();
  if (fw) {
    const label = fw.metadata?.currentWindow?.label;
    return typeof label === 'string' && label.length > 0 ? label : 'panel';
  }
  try {
    const value = new URLSearchParams(globalThis.location?.search ?? '').get('window');
    return value && value.length > 0 ? value : 'panel';
  } catch {
    return 'panel';
  }
}

type BeforeQuit = () => Promise<unknown> | void;
const beforeQuitWork: BeforeQuit[] = [];

/**
 * Registers what this window must still send before the program ends (a delete whose undo is
 * still offered, an edit not saved yet). When the program quits, or the main window is closed,
 * the program runs every registered piece of work and waits, briefly, until each has settled
 * before the page goes. Answers the function that takes the work back (a form that closes owes
 * nothing any more).
 */
export function beforeQuit(work: BeforeQuit): () => void {
  beforeQuitWork.push(work);
  const g = globalThis as unknown as { __RURE_BEFORE_QUIT__?: () => Promise<void> };
  g.__RURE_BEFORE_QUIT__ ??= async () => {
    // The focused field's typed text is taken first: the page goes without the field being left,
    // and what was typed last is what the work sends.
    commitTypedText();
    await Promise.allSettled(beforeQuitWork.map(async (w) => w()));
  };
  return () => {
    const at = beforeQuitWork.indexOf(work);
    if (at >= 0) beforeQuitWork.splice(at, 1);
  };
}
