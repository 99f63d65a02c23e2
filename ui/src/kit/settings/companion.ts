// Pairing phones by QR code: the offer's phase and countdown, and the order of the paired phones.

import type { Pairing, PairingOffer } from '../../core/wire';

/** A paired phone as the companion service lists it (times in seconds since the epoch). */
export type PairingView = Pairing;
export type OfferView = PairingOffer;

/** Whole seconds from `now` to `expiry` (both seconds since the epoch), never below 0. */
export const secondsLeft = (expiry: number, now: number): number => Math.max(0, Math.floor(expiry - now));

export const formatCountdown = (seconds: number): string =>
  `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, '0')}`;

export type OfferPhase = 'showing' | 'expired' | 'paired';

export function offerPhase(offer: OfferView, pairings: PairingView[], now: number): OfferPhase {
  if (pairings.some((p) => p.id === offer.id && p.state === 'active')) return 'paired';
  return secondsLeft(offer.expiresAt, now) === 0 ? 'expired' : 'showing';
}

/** Active phones first, each part by last contact (or creation), newest first; the shown offer's own pairing left out. */
export function orderedPairings(pairings: PairingView[], offer: OfferView | null, now: number): PairingView[] {
  const hide = offer && offerPhase(offer, pairings, now) !== 'paired' ? offer.id : null;
  const seen = (p: PairingView) => p.lastSeenAt ?? p.createdAt;
  return pairings
    .filter((p) => p.id !== hide)
    .sort((a, b) => Number(b.state === 'active') - Number(a.state === 'active') || seen(b) - seen(a));
}

export const unreachableWhilePaired = (pairings: PairingView[], listening: boolean): boolean =>
  !listening && pairings.some((p) => p.state === 'active');

export const qrAddress = (svg: string): string => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
