// Headline of a nudge card, shared by the nudge window and the panel's nudge card. The same rules
// build the headline of the nudge notification on the native side.

import type { NudgeRequest } from '../../core/wire';

type TextOf = (key: string, ...args: unknown[]) => string;

/** "%lld min" below an hour, "%lld h %lld min" from an hour on; negative minutes count as 0. */
export function nudgeDuration(minutes: number, text: TextOf): string {
  const m = Math.max(0, Math.trunc(minutes));
  return m >= 60
    ? text('nudgePanel.duration.hoursMinutes', Math.floor(m / 60), m % 60)
    : text('nudgePanel.duration.minutes', m);
}

/** The headline of `nudge` at `nowMs`, every text through `text` (the UI's catalogue in the views). */
export function nudgeHeadline(nudge: NudgeRequest, nowMs: number, text: TextOf): string {
  switch (nudge.kind) {
    case 'forgotToStart': {
      const since = Date.parse(nudge.untrackedStart);
      const minutes = Number.isFinite(since) ? Math.max(1, Math.trunc((nowMs - since) / 60_000)) : 1;
      return nudge.dominantAppName
        ? text('nudgePanel.headline.forgotToStart.withApp', minutes, nudge.dominantAppName)
        : text('nudgePanel.headline.forgotToStart', minutes);
    }
    case 'dayStart':
      return text(
        'nudgePanel.headline.dayStart',
        nudge.suggestion?.projectName ?? text('quickadd.project.fallback'),
      );
    case 'endOfDayReview': {
      const blocks = nudge.review?.blockCount ?? 0;
      return text(
        blocks === 1 ? 'nudgePanel.headline.endOfDay.one' : 'nudgePanel.headline.endOfDay.other',
        nudgeDuration(nudge.review?.untrackedMinutes ?? 0, text),
        blocks,
      );
    }
    case 'aiSession':
      return text(
        'nudgePanel.headline.aiSession',
        nudge.aiSession?.projectName ?? text('quickadd.project.fallback'),
      );
  }
}
