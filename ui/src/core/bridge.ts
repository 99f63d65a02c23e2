// The web view's injected script interface, seen from the UI. Everything that touches the
// framework globals lives here, so the command layer, the shell and the clipboard wrappers share
// one definition of "inside the web view".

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
