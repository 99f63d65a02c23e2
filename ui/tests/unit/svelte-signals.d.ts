// The few functions of Svelte's runtime that the tests call to hold a value of their own as the
// components' values are held, and to read who reads it (see `countedClock` in helpers.ts).
declare module 'svelte/internal/client' {
  export function state<T>(value: T): unknown;
  export function get<T>(signal: unknown): T;
  export function set<T>(signal: unknown, value: T): T;
}
