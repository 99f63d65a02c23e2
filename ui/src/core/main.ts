// The core piece: texts, the shell and the shared kit's style sheet. Each window then loads its view.

import '../kit/core.css';
import { mount } from 'svelte';
import { initTexts } from './texts.svelte';
import RootView from './shell/RootView.svelte';
import { preloadBackend } from './commands';
import uiFont from '@fontsource-variable/hanken-grotesk/files/hanken-grotesk-latin-wght-normal.woff2?url';

// The interface font blocks text until it has loaded: ask for it before the first layout does.
const preload = document.createElement('link');
preload.rel = 'preload';
preload.as = 'font';
preload.type = 'font/woff2';
preload.crossOrigin = 'anonymous';
preload.href = uiFont;
document.head.appendChild(preload);
preloadBackend();

initTexts();
const target = document.getElementById('app');
if (target) mount(RootView, { target });
