import '../../../src/kit/core.css';
import { mount } from 'svelte';
import { initTexts, setUiLanguage } from '../../../src/core/texts.svelte';
import { confirmChoice, askChoice, showToast } from '../../../src/kit/layers/feedback.svelte';
import KitPage from './KitPage.svelte';

initTexts();
const lang = new URLSearchParams(location.search).get('lang');
if (lang) setUiLanguage(lang);
(window as any).__kit = { confirmChoice, askChoice, showToast, log: [] as unknown[] };
mount(KitPage, { target: document.getElementById('app')! });
