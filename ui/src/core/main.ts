// The core piece: texts, the shell and the shared kit's style sheet. Each window then loads its view.

import '../kit/core.css';
import { mount } from 'svelte';
import { initTexts } from './texts.svelte';
import RootView from './shell/RootView.svelte';
import { preloadBackend } from './commands';

// The interface fonts block text until they have loaded. Loading them through the document's
// own font faces now, beside the scripts, has them decoded by the first layout: a window's
// first paint does not wait for a font request that only its layout would start.
if (document.fonts) {
  for (const face of ['16px "Hanken Grotesk"', '16px Jost', '16px "Geist Mono"']) {
    document.fonts.load(face).catch(() => {});
  }
}
preloadBackend();

initTexts();
const target = document.getElementById('app');
if (target) mount(RootView, { target });
