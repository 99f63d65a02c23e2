/// <reference types="svelte" />
/// <reference types="vite/client" />
declare const __RURE_WITH_MOCK__: boolean;
