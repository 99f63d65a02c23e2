// What the entries page remembers between its showings: the last navigation request it applied.

export const entriesPageMemory = { seenSeq: 0 };
