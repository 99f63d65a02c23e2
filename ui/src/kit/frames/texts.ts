import { kitText } from '../../core/texts.svelte';

function pick(key: string, fallback: string): string {
  const t = kitText(key);
  return t === key ? fallback : t;
}

/** Texts of the auto-save indicator; German defaults when the kit table lacks them. */
export function saveStateTexts(): { saved: string; saving: string; error: string } {
  return {
    saved: pick('save.saved', 'Automatisch gesichert'),
    saving: pick('save.saving', 'Sichert …'),
    error: pick('save.error', 'Nicht gesichert'),
  };
}
