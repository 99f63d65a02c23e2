// The core piece: texts, the shell and the shared kit's style sheet. Each window then loads its view.

import '../kit/core.css';
import { mount } from 'svelte';
import { initTexts } from './texts.svelte';
import RootView from './shell/RootView.svelte';

initTexts();
const target = document.getElementById('app');
if (target) mount(RootView, { target });
