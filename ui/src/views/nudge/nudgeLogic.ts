// Headline of a nudge card, shared by the nudge window and the panel's nudge card.

export interface NudgeLike {
  kind: string;
  dominantAppName?: string | null;
  review?: { untrackedMinutes: number; blockCount: number } | null;
}

/** The text key and arguments of a nudge's headline. */
export function nudgeHeadline(nudge: NudgeLike): { key: string; args: unknown[] } {
  switch (nudge.kind) {
    case 'forgotToStart':
      return nudge.dominantAppName
        ? { key: 'nudgePanel.headline.forgotToStart.withApp', args: [nudge.dominantAppName] }
        : { key: 'nudgePanel.headline.forgotToStart', args: [] };
    case 'dayStart':
      return { key: 'nudgePanel.headline.dayStart', args: [] };
    case 'endOfDayReview': {
      const blocks = nudge.review?.blockCount ?? 0;
      return {
        key: blocks === 1 ? 'nudgePanel.headline.endOfDay.one' : 'nudgePanel.headline.endOfDay.other',
        args: [blocks],
      };
    }
    default:
      return { key: 'nudgePanel.headline.aiSession', args: [] };
  }
}
