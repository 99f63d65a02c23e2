// The changelogs are bundled as text.
declare module '*.md?raw' {
  const text: string;
  export default text;
}
