// Feedback to the makers: the checks a message passes before it is sent, the mail fallback, and
// the one dialog per main window with its draft (kept until sent).

import type { AppSnapshot } from '../../../core/wire';

export const feedbackMessageMax = 8000;
export const feedbackEmailMax = 254;
/** The makers' inbox for the mail fallback. */
export const feedbackAddress = 'feedback@rerud.app';

export type FeedbackKind = 'bug' | 'idea' | 'other';
export type FeedbackProblem = 'empty' | 'tooLong' | 'email' | null;

export function validateFeedback(message: string, email: string): FeedbackProblem {
  const text = message.trim();
  if (text === '') return 'empty';
  // The limits count characters, as their message says: an emoji is one, not its two UTF-16 units.
  if ([...text].length > feedbackMessageMax) return 'tooLong';
  const address = email.trim();
  if (address !== '' && ([...address].length > feedbackEmailMax || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address))) return 'email';
  return null;
}

export function feedbackMailto(address: string, subject: string, message: string, system: string | null): string {
  const body = message.trim() + (system ? `\n\n--\n${system}` : '');
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

const systemNames: Record<string, string> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };
const sessionNames: Record<string, string> = { x11: 'X11', wayland: 'Wayland' };

/** "Rure 0.19.4 (build) · Linux (Wayland)": the line users quote in reports. */
export function diagnosticsLine(snapshot: Pick<AppSnapshot, 'appVersion' | 'shell'> | null | undefined, build: string): string {
  const os = snapshot?.shell?.os ?? '';
  const session = sessionNames[snapshot?.shell?.session ?? ''];
  return `Rure ${snapshot?.appVersion ?? ''} (${build}) · ${systemNames[os] ?? os}${session ? ` (${session})` : ''}`;
}

export class FeedbackDraft {
  kind = $state<FeedbackKind>('bug');
  message = $state('');
  email = $state('');
  includeSystem = $state(true);
  includeLogs = $state(false);
  sending = $state(false);
  failed = $state(false);
  emailTouched = $state(false);
}

export const feedbackDialog = $state({
  open: false,
  show(): void {
    feedbackDialog.open = true;
  },
});
export const feedbackDraft = new FeedbackDraft();
