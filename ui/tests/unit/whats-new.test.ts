import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetTextsForTests, kitText } from '../../src/core/texts.svelte';
import { groupNotes, inlineMarkup, parseNotes } from '../../src/kit/settings/releaseNotes';
import {
  compareVersions,
  digestBetween,
  digestForVersion,
  mediaAddress,
  mediaType,
  mergeChangelogs,
  parseChangelog,
  parseReleaseItem,
  sinceOverviewStart,
} from '../../src/views/main/settings/whatsNew';
import { WhatsNewController } from '../../src/views/main/settings/whatsNewController.svelte';
import {
  UpdateController,
  canRunUpdateStep,
  nativeUpdateActions,
  progressMeter,
  runUpdateStep,
  updateView,
  type UpdateActions,
  type UpdateState,
} from '../../src/views/main/settings/updates.svelte';
import ConfirmDialog from '../../src/kit/layers/ConfirmDialog.svelte';
import { appCommands } from '../../src/core/commands';
import { mainNav } from '../../src/views/main/nav.svelte';
import { confirmChoice, feedbackState, resetFeedbackForTests } from '../../src/kit/layers/feedback.svelte';
import { cleanUpMounted, mountForTest, settle, stubMatchMedia } from './helpers';

beforeEach(() => resetTextsForTests('en'));
afterEach(() => {
  cleanUpMounted();
  resetFeedbackForTests();
  vi.restoreAllMocks();
});

const changelog = `# Title, ignored
- not in a release

## [0.19.4]
![Hero](hero.png)
- [highlight] **Search** — Find settings. {#search}
  ![Search](search.mp4)
- [HIGHLIGHT] **Two**: second
- [highlight] Three
- [highlight] Four
- [highlight] Five
- plain *item*
- [fix] **Crash** - on start
![ignored](late.png)

## Older notes
- ignored after a non-release heading

## 0.19.3
- [fix] small fix

## 0.19.2
- [highlight] **Search** — Old wording. {#search}
- Faster, with a **bold** middle

## 0.19.1 {#seit-swift}
- [highlight] Overview item

## 0.19.0
- First
`;

describe('changelog', () => {
  const releases = parseChangelog(changelog);

  it('reads releases, items, kinds, ids, hero and item media', () => {
    expect(releases.map((r) => r.version)).toEqual(['0.19.4', '0.19.3', '0.19.2', '0.19.1', '0.19.0']);
    const [latest] = releases;
    expect(latest.hero).toEqual({ alt: 'Hero', file: 'hero.png' });
    expect(latest.items.map((i) => [i.id, i.kind, i.title, i.text ?? null])).toEqual([
      ['search', 'highlight', 'Search', 'Find settings.'],
      ['two', 'highlight', 'Two', 'second'],
      ['three', 'highlight', 'Three', null],
      ['four', 'highlight', 'Four', null],
      ['five', 'highlight', 'Five', null],
      ['plain item', 'normal', 'plain *item*', null],
      ['crash', 'fix', 'Crash', 'on start'],
    ]);
    expect(latest.items[0].media).toEqual({ alt: 'Search', file: 'search.mp4' });
    expect(releases[3].overview).toBe(true);
  });

  it.each([
    ['**Title** – text', { title: 'Title', text: 'text' }],
    ['**Only title**', { title: 'Only title' }],
    ['Äpfel & Birnen!  {#fruit-1} more', { id: 'fruit-1', title: 'Äpfel & Birnen! more' }],
    ['Äpfel & Birnen!', { id: 'äpfel birnen' }],
  ])('item %s', (raw, expected) => {
    expect(parseReleaseItem(raw, '1.0.0')).toMatchObject(expected);
  });

  it.each([
    ['1.2.0-beta.1', '1.2.0', -1],
    ['1.2.0-beta.1', '1.1.9', 1],
    ['1.2.0-beta.10', '1.2.0-beta.2', 1],
    ['1.2.0-beta', '1.2.0-beta.1', -1],
    ['1.2.0-alpha.9', '1.2.0-beta.1', -1],
    ['0.19.10', '0.19.9', 1],
    ['1.2', '1.2.0', 0],
    ['1.x.0', '1.0.0', 0],
  ])('%s vs %s', (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
    expect(compareVersions(b, a)).toBe(-sign || 0);
  });

  it('digests from 0.19.1 to 0.19.4: newer lines win, three highlights, the rest leads "also new"', () => {
    const d = digestBetween(releases, '0.19.1', '0.19.4');
    expect(d?.versions).toEqual(['0.19.4', '0.19.3', '0.19.2']);
    expect(d?.highlights.map((i) => i.title)).toEqual(['Search', 'Two', 'Three']);
    expect(d?.others.map((i) => i.title)).toEqual(['Four', 'Five', 'plain *item*', 'Faster, with a **bold** middle']);
    expect(d?.fixes.map((i) => i.title)).toEqual(['Crash', 'small fix']);
    expect(d?.highlights[0].text).toBe('Find settings.');
    expect(d?.hero).toEqual({ version: '0.19.4', media: { alt: 'Hero', file: 'hero.png' } });
    const twoHeroes = parseChangelog('## 0.2.0\n![New](new.png)\n- [highlight] b\n## 0.1.0\n![Old](old.png)\n- [highlight] a');
    expect(digestBetween(twoHeroes, '0.0.0', '0.2.0')?.hero?.media.file).toBe('new.png');
  });

  it('leaves the overview release out unless asked, and knows where the overview starts', () => {
    expect(digestBetween(releases, '0.19.0', '0.19.1')).toBeNull();
    expect(digestBetween(releases, '0.19.0', '0.19.1', true)?.highlights.map((i) => i.title)).toEqual(['Overview item']);
    expect(digestForVersion(releases, '0.19.1')?.versions).toEqual(['0.19.1']);
    expect(digestForVersion(releases, '9.9.9')).toBeNull();
    expect(sinceOverviewStart(releases)).toBe('0.19.0');
    expect(sinceOverviewStart(parseChangelog('## 1.0.0\n- a'))).toBeNull();
  });

  it('takes English releases where there are, German otherwise', () => {
    const de = parseChangelog('## 1.1.0\n- Neu\n## 1.0.0 {#seit-swift}\n- Alt');
    const en = parseChangelog('## 1.0.0\n- Old');
    expect(mergeChangelogs(de, en).map((r) => [r.items[0].title, r.overview])).toEqual([['Neu', false], ['Old', true]]);
  });

  it.each([
    ['a.PNG', 'image/png'],
    ['b.jpeg', 'image/jpeg'],
    ['c.webm', 'video/webm'],
    ['d.svg', 'application/octet-stream'],
  ])('media type of %s', (file, type) => {
    expect(mediaType(file)).toBe(type);
  });
});

describe("automatic what's new", () => {
  const german = '## 0.19.4\n- [highlight] Neu vier\n## 0.19.3\n- [fix] Nur ein Fix\n## 0.19.2\n- [highlight] Neu zwei\n## 0.19.1\n- eins\n## 0.19.0 {#seit-swift}\n- [highlight] Überblick';
  function memory(initial: string | null, throwing = false) {
    let value = initial;
    return {
      get value() {
        return value;
      },
      storage: () => ({
        getItem: () => {
          if (throwing) throw new Error('denied');
          return value;
        },
        setItem: (_k: string, v: string) => void (value = v),
      }),
    };
  }
  const controller = (store: ReturnType<typeof memory> | null, probe?: () => Promise<boolean>) =>
    new WhatsNewController({ appName: 'Rure', appId: 'rure', german, english: '', probe, storage: store ? store.storage : () => null });

  it.each<[string, string | null, string, boolean, string | null]>([
    ['first start stores the version only', null, '0.19.4', false, '0.19.4'],
    ['an update with highlights between opens', '0.19.1', '0.19.4', true, '0.19.1'],
    ['an update with only fixes is stored as seen', '0.19.2', '0.19.3', false, '0.19.3'],
    ['the same version shows nothing', '0.19.4', '0.19.4', false, '0.19.4'],
    ['a downgrade shows nothing', '0.19.4', '0.19.2', false, '0.19.4'],
  ])('%s', async (_name, stored, current, opens, after) => {
    const store = memory(stored);
    const c = controller(store);
    await c.autoShow(current);
    expect(c.open).toBe(opens);
    expect(store.value).toBe(after);
  });

  it('titles several versions "since your last update" and closing stores the version', async () => {
    const store = memory('0.19.1');
    const c = controller(store);
    await c.autoShow('0.19.4');
    expect(c.digest?.versions).toEqual(['0.19.4', '0.19.3', '0.19.2']);
    expect(c.digest?.from).toBe('0.19.1');
    c.close();
    expect(store.value).toBe('0.19.4');
    await c.autoShow('0.19.4');
    expect(c.open).toBe(false);
  });

  it('asks the probe only without a stored version; a yes brings the overview, unreadable storage shows nothing', async () => {
    const probe = vi.fn().mockResolvedValue(true);
    const fresh = controller(memory(null), probe);
    await fresh.autoShow('0.19.4');
    expect(fresh.digest?.versions).toContain('0.19.0');

    const unreadable = controller(memory('x', true), probe);
    await unreadable.autoShow('0.19.4');
    expect(unreadable.open).toBe(false);

    const failing = controller(null, vi.fn().mockRejectedValue(new Error('no')));
    await failing.autoShow('0.19.4');
    expect(failing.open).toBe(false);
    expect(probe).toHaveBeenCalledTimes(1);
  });

  it('shows the overview without highlights, and only once per document where nothing can be stored', async () => {
    const plain = new WhatsNewController({
      appName: 'Rure', appId: 'rure', german: '## 0.19.1\n- eins\n## 0.19.0 {#seit-swift}\n- Überblick', english: '',
      probe: async () => true, storage: () => null,
    });
    await plain.autoShow('0.19.1');
    expect(plain.digest?.versions).toEqual(['0.19.1', '0.19.0']);
    plain.close();
    await plain.autoShow('0.19.1');
    expect(plain.open).toBe(false);
  });

  it('opens the current version on demand, or the newest when the version is unknown', () => {
    const c = controller(memory('0.19.4'));
    c.show('0.19.2');
    expect(c.digest?.versions).toEqual(['0.19.2']);
    c.show('1.0.0-dev');
    expect(c.digest?.versions).toEqual(['0.19.4']);
  });
});

describe('release notes', () => {
  it('groups bullets and numbered items and reads tables only with a separator line', () => {
    const blocks = parseNotes('- a\n* b\n\n1. one\r\n2. two\n| h1 | h2 |\n|---|:-:|\n| x | y |\n| only | line |\nplain\n---\n## Head\n> quote\n>');
    expect(groupNotes(blocks)).toEqual([
      { kind: 'list', items: ['a', 'b'] },
      { kind: 'ordered', start: 1, items: ['one', 'two'] },
      { kind: 'table', header: ['h1', 'h2'], rows: [['x', 'y'], ['only', 'line']] },
      { kind: 'paragraph', text: 'plain' },
      { kind: 'divider' },
      { kind: 'heading', level: 2, text: 'Head' },
      { kind: 'blockquote', text: 'quote' },
      { kind: 'blockquote', text: '' },
    ]);
    expect(parseNotes('| a | b |\n| c | d |')).toEqual([
      { kind: 'paragraph', text: '| a | b |' },
      { kind: 'paragraph', text: '| c | d |' },
    ]);
  });

  it.each<[string, unknown[]]>([
    ['\\*not em\\*', [{ kind: 'text', text: '*not em*' }]],
    ['[site](javascript:alert(1))', [{ kind: 'text', text: '[site](javascript:alert(1))' }]],
    ['[site](https://x.invalid/a)', [{ kind: 'link', text: 'site', href: 'https://x.invalid/a' }]],
    ['[`rure --toggle`](https://x.invalid/a)', [{ kind: 'link', text: 'rure --toggle', href: 'https://x.invalid/a' }]],
    ['<img src=x onerror=alert(1)>', [{ kind: 'text', text: '<img src=x onerror=alert(1)>' }]],
    ['`**code**` and **bold**', [{ kind: 'code', text: '**code**' }, { kind: 'text', text: ' and ' }, { kind: 'strong', children: [{ kind: 'text', text: 'bold' }] }]],
    ['a *b* snake_case_name ~~old~~', [
      { kind: 'text', text: 'a ' },
      { kind: 'em', children: [{ kind: 'text', text: 'b' }] },
      { kind: 'text', text: ' snake_case_name ' },
      { kind: 'del', children: [{ kind: 'text', text: 'old' }] },
    ]],
    ['*now **much** faster*', [{ kind: 'em', children: [
      { kind: 'text', text: 'now ' },
      { kind: 'strong', children: [{ kind: 'text', text: 'much' }] },
      { kind: 'text', text: ' faster' },
    ] }]],
    ['~~**gone**~~', [{ kind: 'del', children: [{ kind: 'strong', children: [{ kind: 'text', text: 'gone' }] }] }]],
    ['**open', [{ kind: 'text', text: '**open' }]],
    ['__under__ * not *', [{ kind: 'strong', children: [{ kind: 'text', text: 'under' }] }, { kind: 'text', text: ' * not *' }]],
  ])('inline %s', (text, nodes) => {
    expect(inlineMarkup(text)).toEqual(nodes);
  });

  it('renders link nodes as external elements, never markup text', async () => {
    const { mount, unmount, flushSync } = await import('svelte');
    const { default: ReleaseNotes } = await import('../../src/kit/settings/ReleaseNotes.svelte');
    const target = document.createElement('div');
    const view = mount(ReleaseNotes, { target, props: { version: '1.0', notes: '- [x](https://x.invalid) <b>raw</b>\n- [y](file:///etc/passwd)' } });
    flushSync();
    const links = target.querySelectorAll('a');
    expect([...links].map((a) => [a.getAttribute('href'), a.dataset.external, a.rel])).toEqual([['https://x.invalid', '1', 'noopener noreferrer']]);
    expect(target.querySelector('b')).toBeNull();
    expect(target.querySelector('h4')?.textContent).toBe(kitText('updates.notesTitle', { version: '1.0' }));
    unmount(view);
  });
});

describe("what's new media", () => {
  // The document's policy lets videos load only from the program itself and from object
  // addresses: a data address that the native side answers with would never play.
  it.each([
    ['a video answered as a data address', 'data:video/mp4;base64,AAEC/w==', 'clip.mp4', 'video/mp4'],
    ['a picture answered as a data address', 'data:image/png;base64,AAEC/w==', 'hero.png', 'image/png'],
    ['a video answered as bytes', [0, 1, 2, 255], 'clip.webm', 'video/webm'],
  ])('shows %s through an object address of the file type', async (_case, answer, file, type) => {
    const made: Blob[] = [];
    const address = mediaAddress(answer, file, (blob) => {
      made.push(blob);
      return 'blob:rure-ui://localhost/1';
    });
    expect(address).toBe('blob:rure-ui://localhost/1');
    expect(made).toHaveLength(1);
    expect(made[0].type).toBe(type);
    expect([...new Uint8Array(await made[0].arrayBuffer())]).toEqual([0, 1, 2, 255]);
  });

  it('has no address for no answer, an empty one, another address or a damaged data address', () => {
    const toAddress = vi.fn(() => 'blob:rure-ui://localhost/1');
    for (const answer of [null, '', 'https://media.example/clip.mp4', 'data:video/mp4;base64,A%A', 7]) {
      expect(mediaAddress(answer, 'clip.mp4', toAddress)).toBeNull();
    }
    expect(toAddress).not.toHaveBeenCalled();
  });

  it('asks for each file once while the dialog is open, also while other files are still coming', async () => {
    const { flushSync, tick } = await import('svelte');
    const { default: WhatsNewDialog } = await import('../../src/views/main/settings/WhatsNewDialog.svelte');
    const releases = parseChangelog('## 1.0.0\n![Hero](hero.png)\n- [highlight] A\n  ![A](a.mp4)\n- [highlight] B\n  ![B](b.png)\n');
    const answers: ((address: string | null) => void)[] = [];
    const loadMedia = vi.fn((_version: string, _file: string) => new Promise<string | null>((answer) => answers.push(answer)));
    mountForTest(WhatsNewDialog, {
      target: document.body,
      props: { appName: 'Rure', releases, digest: digestForVersion(releases, '1.0.0'), loadMedia, onclose: () => {}, open: true },
    });
    flushSync();
    await tick();
    // The picture arrives first, a file fails: neither asks again for what is still on its way or has failed.
    answers[0]('data:image/png;base64,AAAA');
    answers[2](null);
    for (let i = 0; i < 3; i += 1) {
      await tick();
      flushSync();
    }
    expect(loadMedia.mock.calls.map(([, file]) => file).sort()).toEqual(['a.mp4', 'b.png', 'hero.png']);
  });

  it('carries the playing position over to the enlarged video and back, and returns the focus to its button', async () => {
    const { flushSync, tick } = await import('svelte');
    const { default: WhatsNewDialog } = await import('../../src/views/main/settings/WhatsNewDialog.svelte');
    const played: HTMLMediaElement[] = [];
    const paused: HTMLMediaElement[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      played.push(this);
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
      paused.push(this);
    });
    const releases = parseChangelog('## 1.0.0\n- [highlight] Clip\n  ![Clip](clip.mp4)\n');
    mountForTest(WhatsNewDialog, {
      target: document.body,
      props: { appName: 'Rure', releases, digest: digestForVersion(releases, '1.0.0'), loadMedia: async () => 'blob:rure-ui://localhost/clip', onclose: () => {}, open: true },
    });
    const settleDialog = async () => {
      for (let i = 0; i < 3; i += 1) {
        await tick();
        flushSync();
      }
    };
    const buttonNamed = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === name);
    await settleDialog();
    const small = document.querySelector<HTMLVideoElement>('video:not(.big)')!;
    small.currentTime = 7;
    Object.defineProperty(small, 'paused', { value: false });
    buttonNamed('Enlarge video')!.click();
    await settleDialog();
    const big = document.querySelector<HTMLVideoElement>('video.big')!;
    expect(big.currentTime).toBe(7);
    expect(played).toContain(big);

    big.currentTime = 9;
    buttonNamed('Back to overview')!.click();
    await settleDialog();
    const shownAgain = document.querySelector<HTMLVideoElement>('video:not(.big)')!;
    expect(shownAgain.currentTime).toBe(9);
    expect(paused).toContain(shownAgain);
    expect(document.activeElement).toBe(buttonNamed('Enlarge video'));
  });

  it.each([
    { motion: 'allowed', reduced: false, fetched: ['a.gif', 'clip.mp4'], video: { autoplay: true, controls: false } },
    { motion: 'reduced', reduced: true, fetched: ['clip.mp4'], video: { autoplay: false, controls: true } },
  ])('with motion $motion fetches $fetched and plays the video as $video', async ({ reduced, fetched, video }) => {
    const { flushSync, tick } = await import('svelte');
    const { default: WhatsNewDialog } = await import('../../src/views/main/settings/WhatsNewDialog.svelte');
    stubMatchMedia((query) => query.includes('reduced-motion') && reduced);
    const releases = parseChangelog('## 1.0.0\n- [highlight] Moving\n  ![Moving](a.GIF)\n- [highlight] Clip\n  ![Clip](clip.mp4)\n');
    const loadMedia = vi.fn(async (_version: string, file: string) => `blob:rure-ui://localhost/${file}`);
    mountForTest(WhatsNewDialog, {
      target: document.body,
      props: { appName: 'Rure', releases, digest: digestForVersion(releases, '1.0.0'), loadMedia, onclose: () => {}, open: true },
    });
    for (let i = 0; i < 3; i += 1) {
      await tick();
      flushSync();
    }
    expect(loadMedia.mock.calls.map(([, file]) => file.toLowerCase()).sort()).toEqual(fetched);
    expect(document.querySelectorAll('img')).toHaveLength(reduced ? 0 : 1);
    const shown = document.querySelector<HTMLVideoElement>('video')!;
    expect({ autoplay: shown.autoplay, controls: shown.controls }).toEqual(video);
    expect(shown.muted && shown.loop).toBe(true);
  });

  it('leaves out a picture that does not decode rather than showing it broken, without loading it again', async () => {
    const { mount, unmount, flushSync, tick } = await import('svelte');
    const { default: WhatsNewDialog } = await import('../../src/views/main/settings/WhatsNewDialog.svelte');
    const releases = parseChangelog(changelog);
    const loadMedia = vi.fn(async (_version: string, file: string) => (file === 'hero.png' ? 'data:image/png;base64,AAAA' : null));
    const target = document.createElement('div');
    document.body.append(target);
    const view = mount(WhatsNewDialog, {
      target,
      props: { appName: 'Rure', releases, digest: digestForVersion(releases, '0.19.4'), loadMedia, onclose: () => {}, open: true },
    });
    flushSync();
    await tick();
    await Promise.resolve();
    flushSync();
    const hero = () => document.querySelector<HTMLImageElement>('img[alt="Hero"]');
    expect(hero()?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    hero()!.dispatchEvent(new Event('error'));
    flushSync();
    await tick();
    expect(hero()).toBeNull();
    expect(loadMedia.mock.calls.filter(([, f]) => f === 'hero.png')).toHaveLength(1);
    unmount(view);
    target.remove();
  });
});

describe('updates', () => {
  const offer = { version: '2.0.0', notes: null };
  const actions = (over: Partial<UpdateActions> = {}): UpdateActions => ({
    check: async () => ({ offer, message: null }),
    download: async () => '2.0.0',
    install: async () => true,
    ...over,
  });
  const run = async (state: UpdateState, step: 'check' | 'download' | 'install', a = actions()) => {
    const seen: string[] = [];
    const end = await runUpdateStep(state, step, a, (s) => seen.push(s.phase));
    return { end, seen };
  };

  it.each<[string, UpdateState, 'check' | 'download' | 'install', boolean]>([
    ['check from idle', { phase: 'idle' }, 'check', true],
    ['no check while downloading', { phase: 'downloading', offer }, 'check', false],
    ['download from available', { phase: 'available', offer }, 'download', true],
    ['no download before an offer', { phase: 'upToDate', message: null }, 'download', false],
    ['retry a failed download', { phase: 'failed', step: 'download', message: 'x', offer }, 'download', true],
    ['no install before the download', { phase: 'available', offer }, 'install', false],
    ['retry a failed install', { phase: 'failed', step: 'install', message: 'x', offer }, 'install', true],
  ])('%s', (_name, state, step, allowed) => {
    expect(canRunUpdateStep(state, step)).toBe(allowed);
  });

  it('publishes each step and reports failures with their text', async () => {
    expect(await run({ phase: 'idle' }, 'check')).toEqual({ end: { phase: 'available', offer }, seen: ['checking', 'available'] });
    const none = await run({ phase: 'idle' }, 'check', actions({ check: async () => ({ offer: null, message: '  ' }) }));
    expect(none.end).toEqual({ phase: 'upToDate', message: null });
    const failed = await run({ phase: 'available', offer }, 'download', actions({ download: () => Promise.reject(new Error(' Disk full ')) }));
    expect(failed.end).toEqual({ phase: 'failed', step: 'download', message: 'Disk full', offer });
    const other = await run({ phase: 'available', offer }, 'download', actions({ download: async () => '2.0.1' }));
    expect(other.end).toEqual({ phase: 'downloaded', offer: { version: '2.0.1', notes: null } });
    const declined = await run({ phase: 'downloaded', offer }, 'install', actions({ install: async () => false }));
    expect(declined.end).toEqual({ phase: 'downloaded', offer });
  });

  it('stops at "downloaded" when another version came down; a second install installs it', async () => {
    const installed = vi.fn().mockResolvedValue(true);
    const c = new UpdateController(() => actions({ download: async () => '2.0.1', install: installed }));
    c.seed('2.0.0', ' ');
    await c.installNow(new AbortController().signal);
    expect(c.state).toEqual({ phase: 'downloaded', offer: { version: '2.0.1', notes: null } });
    expect(installed).not.toHaveBeenCalled();
    await c.installNow(new AbortController().signal);
    expect(installed).toHaveBeenCalledTimes(1);
    expect(c.state.phase).toBe('installing');
  });

  it('follows the snapshot: a new announcement replaces the offer, none turns it idle', () => {
    const c = new UpdateController(() => actions());
    c.seed(null);
    expect(c.state.phase).toBe('idle');
    c.seed('2.0.0', 'Notes ');
    expect(c.state).toEqual({ phase: 'available', offer: { version: '2.0.0', notes: 'Notes' } });
    c.seed('2.0.0');
    c.seed();
    expect(c.state).toEqual({ phase: 'available', offer: { version: '2.0.0', notes: 'Notes' } });
    c.seed('2.0.1', null);
    expect(c.state).toEqual({ phase: 'available', offer: { version: '2.0.1', notes: null } });
    c.seed('');
    expect(c.state.phase).toBe('idle');
  });

  // Installing restarts the app: the question about a found update says so before it is answered.
  it.each<[string, 'Later' | 'Install now', string]>([
    ['"Later" leaves the offer', 'Later', 'available'],
    ['"Install now" downloads and installs', 'Install now', 'installing'],
  ])('asks about a found update with the note that the app restarts; %s', async (_what, answer, phase) => {
    const installed = vi.fn().mockResolvedValue(true);
    const c = new UpdateController(() => actions({ install: installed }));
    const host = document.body.appendChild(document.createElement('div'));
    mountForTest(ConfirmDialog, { target: host });
    const offering = c.checkAndOffer(new AbortController().signal);
    await settle();
    const dialog = host.querySelector<HTMLElement>('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain('Version 2.0.0 is available.');
    expect(dialog.textContent).toContain('The app restarts afterwards.');
    const buttons = Array.from(dialog.querySelectorAll<HTMLButtonElement>('footer button'));
    expect(buttons.map((b) => b.textContent?.trim())).toEqual(['Later', 'Install now']);
    buttons.find((b) => b.textContent?.trim() === answer)!.click();
    await offering;
    expect(installed).toHaveBeenCalledTimes(answer === 'Later' ? 0 : 1);
    expect(c.state.phase).toBe(phase);
  });

  // Installing restarts the app: only from the about pane with nothing being edited, and running
  // timers only after the user agreed to restart them.
  describe('the native install', () => {
    beforeEach(() => {
      mainNav.page = 'einstellungen';
      mainNav.pane = 'about';
      vi.spyOn(appCommands, 'mainSetDirty').mockResolvedValue(undefined as never);
    });
    afterEach(() => {
      mainNav.dirty = false;
      mainNav.page = 'heute';
      mainNav.pane = 'general';
    });
    const install = async (timers: string[], blocker: (window: AbortController) => void = () => {}, answer?: 'confirm' | 'cancel') => {
      vi.spyOn(appCommands, 'getSnapshot').mockResolvedValue({ timers: timers.map((entryId) => ({ entryId })) } as never);
      const sent = vi.spyOn(appCommands, 'installUpdate').mockResolvedValue(undefined as never);
      const controller = new AbortController();
      blocker(controller);
      const done = nativeUpdateActions(controller.signal).install();
      await settle();
      if (answer) {
        expect(feedbackState.confirm?.tone).toBe('irreversible');
        if (answer === 'confirm') feedbackState.confirm!.onconfirm();
        else feedbackState.confirm!.oncancel();
      } else expect(feedbackState.confirm).toBeNull();
      return { installed: await done, sent: sent.mock.calls };
    };

    it.each<[string, (window: AbortController) => void]>([
      ['an edit is unsaved', () => (mainNav.dirty = true)],
      ['another pane is shown', () => (mainNav.pane = 'general')],
      ['the window is going away', (window) => window.abort()],
    ])('does not install while %s', async (_name, blocker) => {
      expect(await install([], blocker)).toEqual({ installed: false, sent: [] });
    });

    it.each<[string, string[], 'confirm' | 'cancel' | undefined, boolean, string[][]]>([
      ['without timers, at once', [], undefined, true, [[]]],
      ['with a running timer, after the restart is agreed', ['E1', 'E2'], 'confirm', true, [['E1', 'E2']]],
      ['with a running timer, not when declined', ['E1'], 'cancel', false, []],
    ])('installs %s', async (_name, timers, answer, installed, sent) => {
      expect(await install(timers, undefined, answer)).toEqual({ installed, sent: sent.map((ids) => [ids]) });
    });
  });

  it('a found update does not queue its question behind one the user is answering', async () => {
    const c = new UpdateController(() => actions());
    void confirmChoice({ title: 'Discard changes?' });
    const offering = c.checkAndOffer(new AbortController().signal);
    await settle();
    feedbackState.confirm!.oncancel();
    await settle();
    expect([feedbackState.confirm, c.state.phase]).toEqual([null, 'available']);
    await offering;
  });

  it('shows the state and the meter', () => {
    expect(updateView({ phase: 'available', offer }, kitText)).toEqual({ status: 'Version 2.0.0 is available.', error: false, next: 'download', meter: null });
    expect(updateView({ phase: 'failed', step: 'check', message: '', offer: null }, kitText)).toMatchObject({ status: 'That did not work. Please try again.', error: true, next: null });
    expect(progressMeter({ downloaded: 3_145_728, total: null }, false)).toEqual({ ratio: 0, text: '3 MB' });
    expect(progressMeter({ downloaded: 2_500_000, total: 10_000_000 }, false)).toEqual({ ratio: 0.25, text: '25 %' });
    expect(progressMeter(null, true)).toEqual({ ratio: 1, text: '100 %' });
  });
});
