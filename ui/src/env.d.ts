/// <reference types="svelte" />
/// <reference types="vite/client" />
declare const __RURE_WITH_MOCK__: boolean;

/** The native side's window access table, read from its source at build time (development mock only). */
declare module 'virtual:rure-access' {
  /** Each program command and the window labels that may call it (empty: no window). */
  export const commandWindows: Record<string, readonly string[]>;
  /** Plugin commands ("plugin:…|…") that every window may call. */
  export const pluginCommands: readonly string[];
}
