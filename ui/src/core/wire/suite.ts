// The suite: its apps, typed intents, the palette's actions and the graph search.

/** The suite apps: the meetings app, this app, the invoicing app, the suite core, the contacts app. */
export type SuiteApp = 'riri' | 'rure' | 'zuruz' | 'core' | 'zar';
export type ContactPresence = 'available' | 'dnd' | 'busy' | 'away';
export type IntentState = 'ready' | 'cloud' | 'needsModel' | 'needsConsent';
export type SuiteActionOutcome =
  | 'done'
  | 'failed'
  | 'queued'
  | 'timerRunning'
  | 'notInstalled'
  | 'unknownAction'
  | 'notOffered'
  | 'invalidParams';
/** A JSON object written as the suite holds it. */
export type JsonObject = Record<string, unknown>;

export interface IntentOption {
  value: string;
  label: string;
}
export interface IntentChoice {
  options: IntentOption[];
  value: string;
  note: string | null;
}
/** One parameter of a candidate; `choice` is left out (not null) when there are no alternatives. */
export interface IntentFact {
  id: string;
  label: string;
  value: string;
  assumed: boolean;
  choice?: IntentChoice;
}
/** One candidate action for a typed sentence. */
export interface ResolvedIntent {
  id: string;
  app: SuiteApp;
  actionId: string;
  title: string;
  facts: IntentFact[];
  params: JsonObject;
  adjustInApp: boolean;
}
/** One action a suite app offers in the palette. */
export interface SuiteCommand {
  id: string;
  actionId: string;
  app: SuiteApp;
  title: string;
  client: string | null;
  paramsJson: string;
  asks: boolean;
  running: boolean;
  startsInBackground: boolean;
}
export interface SuiteActionRef {
  actionId: string;
  title: string;
  titleDe: string | null;
  titleEn: string | null;
  params: JsonObject;
}
export interface MeetingRef {
  urn: string;
  title: string | null;
  start: string | null;
}
/** Details of a hit by its `type`; dates are texts as the graph holds them. */
export type SuiteItemFacts =
  | { type: 'meeting'; start: string | null; durationSeconds: number | null; attendeeCount: number }
  | { type: 'task'; done: boolean; assignee: string | null; meeting: MeetingRef | null }
  | { type: 'timeEntry'; project: string | null; client: string | null; start: string | null; durationMinutes: number | null }
  | { type: 'call'; start: string | null; durationSeconds: number | null; participantCount: number }
  | { type: 'contact'; status: ContactPresence | null; observedAt: string | null; zarRunning: boolean }
  | {
      type: 'invoice';
      number: string | null;
      customer: string | null;
      grossCents: number | null;
      currencyCode: string | null;
      issueDate: string | null;
      state: string | null;
    }
  | { type: 'expense'; vendor: string | null; grossCents: number | null; currencyCode: string | null; date: string | null };
/** One item found in the suite graph. */
export interface SuiteSearchHit {
  kind: string;
  app: SuiteApp;
  urn: string;
  title: string;
  facts: SuiteItemFacts;
  deepLink: string | null;
  actions: SuiteActionRef[];
}
export interface SuiteActionResult {
  outcome: SuiteActionOutcome;
  app: SuiteApp;
  line: string | null;
}
export interface IntentAvailability {
  state: IntentState;
  host: string | null;
  settings: string | null;
  reason: string | null;
}
