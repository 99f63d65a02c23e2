// Secrets typed by hand: spaces and tabs around them are never part of a password.

/** Strips spaces and tabs (only those) at both ends. */
export const trimBlanks = (text: string): string => text.replace(/^[ \t]+|[ \t]+$/g, '');
