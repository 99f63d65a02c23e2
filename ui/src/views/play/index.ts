export { default as AppGlyph } from './AppGlyph.svelte';
export { default as PlayIcon } from './PlayIcon.svelte';
export { appGlyphMotions, effectiveMotion } from './motions';
