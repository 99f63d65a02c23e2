// The generation of the program's zone offsets in force (see `zone.ts`): it moves on each time
// another table takes over, and reading it makes a derived follow a change of the system zone
// the program picks up at run time.

let current = $state(0);

export const zoneGeneration = {
  /** The generation in force; reading it in a derived or effect makes that follow the next one. */
  get value(): number {
    return current;
  },
  bump(): void {
    current += 1;
  },
};
