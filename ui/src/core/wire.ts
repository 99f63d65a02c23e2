// The records the native side sends to the web UI: the snapshot of "rure://snapshot" and
// `get_snapshot`, the payloads of the other events and the results of the commands. One
// description for the views, the client state, the command wrappers and the development mock.
// Records carry more keys than listed where the UI reads none of them.

export type * from './wire/base';
export type * from './wire/snapshot';
export type * from './wire/nudge';
export type * from './wire/settings';
export type * from './wire/catalog';
export type * from './wire/entries';
export type * from './wire/reports';
export type * from './wire/suite';
export type * from './wire/integrations';
export type * from './wire/commands';
export type * from './wire/events';
