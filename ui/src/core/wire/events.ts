// Event payloads beside the snapshot, the nudge and the mini timer state.

import type { Id } from './base';

export interface AlertPayload {
  kind: 'recovery' | 'error' | 'info' | 'idleRecovery';
  titleKey: string;
  messageKey: string;
  args: unknown[];
  promptId: Id | null;
}
export interface OverlayRequest {
  kind: string | null;
  entryId: Id | null;
}
export interface NavigationRequest {
  page: string | null;
  pane: string | null;
  section: string | null;
}
