#!/usr/bin/env python3
"""Opens every page, settings pane, dialog and small window of the real rure through
WebKitWebDriver and reads each shown view for layout faults a user would see.

Usage: layout.py <rure program> <en|de> <demo|empty> <views folder>
One program start (private folders, as drive.py starts it) on a system in the given language,
which the check also picks in the settings as a user does, with the demo data or an empty store
(whose panel opens on the onboarding: its setup's first step, its welcome page and its finish).
In each view layout_audit.js finds texts cut or spilling out of their box (labels, buttons,
placeholders; an ellipsis counts only with the whole text in a title or aria-label) and buttons
that show neither text nor an icon; each small window (the panel, the mini timer with its list
folded and unfolded, the nudge window) must be the size its page reported, within a pixel, as
the X server has it (the window of the program's process whose role is the view's label). A screenshot of every view goes to
<views folder>/<language>-<store>/ (kept to look at, never compared). Exit status 0 when every view
held; every finding otherwise.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import Xlib.X
    import Xlib.Xatom
    import Xlib.display
    import Xlib.error
except ImportError:
    # The distribution's Python has the X library (python3-xlib) where another one comes first.
    if sys.executable != '/usr/bin/python3' and os.path.exists('/usr/bin/python3'):
        os.execv('/usr/bin/python3', ['/usr/bin/python3', *sys.argv])
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive import LIMIT, Driver, SessionGone, sanitizer_reports, sqlite, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TEXTS = os.path.join(HERE, '..', '..', '..', 'texts')
ESCAPE = '\ue00c'

# Saves the X window argv[1] as the PNG file argv[2].
SHOT = '''import sys
import gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1], 16))
Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height()).savev(sys.argv[2], 'png', [], [])
'''

with open(os.path.join(HERE, 'layout_audit.js')) as source:
    AUDIT = source.read()

# Waits two frames and the fonts, so that what is read is what the last change drew.
# A window the compositor does not draw gets no frames: a second is then enough.
SETTLED = """const done = arguments[arguments.length - 1];
setTimeout(() => done(false), 1000);
document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));"""


class Layout:
    def __init__(self, driver, root, views):
        self.driver = driver
        self.root = root
        self.tables = {}
        for language in ('en', 'de'):
            with open(os.path.join(TEXTS, f'{language}.json')) as text:
                self.tables[language] = json.load(text)
        # The texts of the language the program shows (the one it starts in is the system's).
        self.texts = self.tables['en']
        self.views = views
        # Each finding once, with the views it was seen in (the settings search shows beside
        # every pane).
        self.seen = {}
        self.checked = []
        self.started = time.monotonic()

    def text(self, key):
        return self.texts[key]

    def script(self, script, *args):
        """Runs `script` in the current window's page; again once a page that was replaced by
        another (a window loading its address) has the new one."""
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                return self.driver.session_call('POST', '/execute/sync', {'script': script, 'args': list(args)})
            except SessionGone:
                raise
            except RuntimeError as error:
                if 'no such frame' not in str(error) or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def settle(self):
        self.driver.session_call('POST', '/execute/async', {'script': SETTLED, 'args': []})

    def audit(self, view):
        """Reads the current window's view `view`, keeps its screenshot and every finding."""
        self.settle()
        found = self.script(AUDIT)
        # The window's pixels as the X server has them (WebDriver's own screenshot waits for a
        # paint that a still page does not make).
        shot = os.path.join(self.views, re.sub(r'[^a-z0-9-]+', '-', view.lower()) + '.png')
        wid, _, _ = self.x_window()
        if wid is None:
            self.finding(view, 'no viewable X window of the program has this view\'s role')
        else:
            subprocess.run(['/usr/bin/python3', '-c', SHOT, wid, shot], check=True, timeout=LIMIT)
        self.checked.append(view)
        print(f'{time.monotonic() - self.started:5.1f} s  {view}', file=sys.stderr, flush=True)
        for f in found:
            self.finding(view, f'{f["kind"]}: {f["what"]}: {f["detail"]}')

    def finding(self, view, what):
        self.seen.setdefault(what, []).append(view)

    @property
    def findings(self):
        return [f'{", ".join(views[:3])}{f" (and {len(views) - 3} more)" if len(views) > 3 else ""}: {what}'
                for what, views in self.seen.items()]

    def switch_to_view(self, kind, limit=LIMIT):
        """Switches to the window whose view is `kind` ("main", "panel", "mini")."""
        deadline = time.monotonic() + limit
        while True:
            for handle in self.driver.session_call('GET', '/window/handles'):
                self.driver.session_call('POST', '/window', {'handle': handle})
                found = self.script(f'return document.querySelector(\'[data-view="{kind}"]\') !== null')
                if found:
                    return
            if time.monotonic() > deadline:
                raise RuntimeError(f'no window shows the {kind} view')
            time.sleep(0.3)

    def press(self, xpath, shown, limit=LIMIT):
        """Clicks what `xpath` finds from the page's own script until `shown` appears. (A WebDriver
        click on an element that changes the window's address waits for a page load that a
        one-page app never finishes.)"""
        click = ('const at = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);'
                 'if (!at.singleNodeValue) return false; at.singleNodeValue.click(); return true')
        there = ('return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)'
                 '.singleNodeValue !== null')
        deadline = time.monotonic() + limit
        while True:
            if self.script(there, shown):
                return
            self.script(click, xpath)
            until = min(deadline, time.monotonic() + 5)
            while time.monotonic() < until:
                if self.script(there, shown):
                    return
                time.sleep(0.1)
            if time.monotonic() > deadline:
                raise RuntimeError(f'{shown} did not show after a click on {xpath}')

    def gone(self, xpath, limit=LIMIT):
        deadline = time.monotonic() + limit
        while True:
            found = self.driver.session_call('POST', '/elements', {'using': 'xpath', 'value': xpath})
            if not found:
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f'{xpath} stays shown')
            time.sleep(0.2)

    def escape(self):
        self.driver.session_call('POST', '/actions', {'actions': [{
            'type': 'key', 'id': 'keyboard',
            'actions': [{'type': 'keyDown', 'value': ESCAPE}, {'type': 'keyUp', 'value': ESCAPE}]}]})

    def dialog(self, view, opener):
        """Opens a dialog with `opener`, reads it, and closes it with Escape."""
        shown = '//*[@role="dialog" or @role="alertdialog"]'
        self.press(opener, shown)
        self.audit(view)
        self.escape()
        self.gone(shown)

    # The main window.

    def side_item(self, key):
        return f'//*[contains(@class, "zv-side-item")][starts-with(@aria-label, "{self.text(key)}")]'

    def side_tool(self, key):
        return f'//button[contains(@class, "zv-side-tool")][@aria-label="{self.text(key)}"]'

    def page(self, key):
        item = self.side_item(f'main.page.{key}')
        self.press(item, item + '[@aria-current="page"]')
        self.audit(f'main-{key}')

    def main_window(self, demo):
        self.switch_to_view('main')
        self.page('heute')
        self.dialog('main-new-entry', self.side_tool('main.tool.new'))
        self.dialog('main-palette', self.side_tool('main.tool.search'))
        self.page('eintraege')
        if demo:
            self.press('(//*[@role="row"][.//*[@role="gridcell"]])[last()]', '//aside')
            self.audit('main-eintraege-pane')
            self.escape()
        self.page('berichte')
        self.page('kunden')
        self.dialog('main-kunden-new-client', f'//button[normalize-space(.)="{self.text("main.kunden.addClient")}"]')
        if demo:
            # The second client: the first is the internal one, which has no rate or colour.
            self.press('(//*[@role="row"][.//strong[contains(@class, "zv-name-lines")]])[2]',
                       '//section[@aria-labelledby="client-rate-title"]')
            self.audit('main-kunden-client')
        self.settings_panes()

    def shown_language(self):
        lang = self.script('return document.documentElement.lang')
        self.texts = self.tables.get(lang, self.tables['en'])
        return lang

    def choose_language(self, language):
        """Picks the interface language in the settings' first pane, as a user does; every
        window follows."""
        self.switch_to_view('main')
        self.driver.find('//html[@lang="en" or @lang="de"]')
        if self.shown_language() == language:
            return
        first = '(//*[contains(@class, "zv-settings")]//nav//button[contains(@class, "pane")])[1]'
        self.press(self.side_item('main.page.einstellungen'), first)
        self.press(first, first + '[@aria-current="page"]')
        name = {'de': 'Deutsch', 'en': 'English'}[language]
        choice = f'//*[@role="menuitemradio"][normalize-space(.)="{name}"]'
        self.press('//button[@id="settings-language"]', choice)
        self.press(choice, f'//html[@lang="{language}"]')
        self.shown_language()

    def settings_panes(self):
        panes = '//*[contains(@class, "zv-settings")]//nav//button[contains(@class, "pane")]'
        self.press(self.side_item('main.page.einstellungen'), panes)
        count = len(self.driver.session_call('POST', '/elements', {'using': 'xpath', 'value': panes}))
        for i in range(1, count + 1):
            pane = f'({panes})[{i}]'
            self.press(pane, pane + '[@aria-current="page"]')
            name = self.driver.session_call('GET', f'/element/{self.driver.find(pane)}/text').strip()
            self.audit(f'settings-{i:02d}-{name}')

    # The small windows.

    def program_pids(self):
        """The program's processes: WebKitWebDriver's descendants."""
        pids, todo = set(), [self.driver.process.pid]
        while todo:
            pid = todo.pop()
            for task in os.listdir(f'/proc/{pid}/task') if os.path.isdir(f'/proc/{pid}/task') else []:
                try:
                    with open(f'/proc/{pid}/task/{task}/children') as children:
                        found = {int(c) for c in children.read().split()} - pids
                except OSError:
                    continue
                pids |= found
                todo += found
        return pids

    def x_window(self, label=None):
        """The X window of the web view the session is in, and its size as the X server has it:
        the viewable window of one of the program's processes (_NET_WM_PID) whose role
        (WM_WINDOW_ROLE) is the view's window label. (None, 0, 0) while there is none."""
        if label is None:
            label = self.script('return window.__RURE_IPC__.metadata.currentWindow.label')
        pids = self.program_pids()
        display = Xlib.display.Display()
        try:
            pid_atom = display.intern_atom('_NET_WM_PID')
            role_atom = display.intern_atom('WM_WINDOW_ROLE')
            todo = [display.screen().root]
            while todo:
                window = todo.pop()
                try:
                    todo += window.query_tree().children
                    role = window.get_full_property(role_atom, Xlib.X.AnyPropertyType)
                    if role is None or role.value.decode(errors='replace') != label:
                        continue
                    pid = window.get_full_property(pid_atom, Xlib.Xatom.CARDINAL)
                    if pid is None or pid.value[0] not in pids:
                        continue
                    if window.get_attributes().map_state != Xlib.X.IsViewable:
                        continue
                    size = window.get_geometry()
                    return hex(window.id), size.width, size.height
                except Xlib.error.XError:
                    continue  # the window went while the tree was read
        finally:
            display.close()
        return None, 0, 0

    def follows(self, view, wanted):
        """The window has the size `wanted()` gives (a page's report, in logical pixels), within a
        pixel, once the window system has followed (the page reports, the program resizes, the X
        server answers); a finding when they do not agree within the bound for a hang."""
        deadline = time.monotonic() + LIMIT
        while True:
            want = wanted()
            have = self.x_window()[1:]
            if all(abs(h - w) <= 1 for h, w in zip(have, want)):
                return
            wrong = f'the window is {have[0]}×{have[1]} px'
            # Only a hang ends the wait: a window that follows its page late is not wrong.
            if time.monotonic() > deadline:
                self.finding(view, f'size: {wrong}, its page reported {want[0]}×{want[1]} px')
                return
            time.sleep(0.2)

    def panel_report(self):
        """The panel's last reported height, as the program logged it."""
        with open(os.path.join(self.root, 'driver.log'), errors='replace') as log:
            heights = re.findall(r'panel height reported: ([\d.]+)', log.read())
        if not heights:
            raise RuntimeError('the panel reported no height')
        # A popover is 380 px wide; its height is the page's, kept inside the work area.
        work = self.script('return screen.availHeight')
        return 380, min(round(float(heights[-1])), work - 16)

    def toggle_panel(self):
        toggled = subprocess.run([self.driver.program, '--toggle'], env=self.driver.env, capture_output=True,
                                 text=True, timeout=LIMIT)
        if toggled.returncode != 0:
            raise RuntimeError(f'rure --toggle ended with {toggled.returncode}: {toggled.stdout}{toggled.stderr}')

    def panel(self, demo):
        self.toggle_panel()
        self.switch_to_view('panel')
        self.panel_views(demo)
        # The shown panel covers the mini timer, which then hides: the panel closes.
        if self.x_window('panel')[0] is not None:
            self.toggle_panel()
        wait_for(lambda: self.x_window('panel')[0] is None, 'the panel to close')

    def panel_views(self, demo):
        if demo:
            self.follows('panel', self.panel_report)
            self.audit('panel')
            self.dialog('panel-entry-sheet', f'//button[@title="{self.text("main.entry.openRunning")}"]')
            self.follows('panel', self.panel_report)
            return
        # A fresh store: the panel opens on the setup's first step; Back leads to the welcome
        # page, whose "start without a client" ends the onboarding with a running timer.
        self.driver.find('//*[@data-onboarding="setup"]')
        self.follows('panel-onboarding-client', self.panel_report)
        self.audit('panel-onboarding-client')
        self.press(f'//*[@data-onboarding="setup"]//button[normalize-space(.)="{self.text("onboarding.tour.back")}"]',
                   '//*[@data-onboarding="welcome"]')
        self.follows('panel-onboarding-welcome', self.panel_report)
        self.audit('panel-onboarding-welcome')
        self.press(f'//button[normalize-space(.)="{self.text("main.internal.startShort")}"]',
                   '//*[@aria-labelledby="onboarding-finish-title"]')
        # The timer's start closes the panel; the finish page waits for its next opening.
        wait_for(lambda: self.x_window('panel')[0] is None, 'the panel to close as the timer starts')
        self.toggle_panel()
        self.follows('panel-onboarding-finish', self.panel_report)
        self.audit('panel-onboarding-finish')

    def nudge_report(self):
        """What the nudge window's page reports: its card's height, whole pixels up; the window is
        300 px wide."""
        h = self.script('return Math.ceil(document.querySelector(\'[data-view="nudge"]\').getBoundingClientRect().height)')
        return 300, h

    def nudge(self):
        """An agent session on the demo's "Mobile App" starts a timer and ends: the review of its
        time shows in the nudge window (on X11 with a tray)."""
        sessions = os.path.join(self.root, 'rerud', 'ai-sessions')
        os.makedirs(sessions, exist_ok=True)
        path = os.path.join(sessions, 'claude-layout.jsonl')

        def event(kind):
            stamp = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(time.time() + 1))
            with open(path, 'a') as log:
                log.write(json.dumps({'tool': 'claude', 'sessionId': 'layout', 'cwd': '/work/layout',
                                      'project': 'Mobile App', 'kind': kind, 'timestamp': stamp}) + '\n')
        event('start')
        running = ("SELECT COUNT(*) FROM time_entry e JOIN project p ON p.id = e.project_id "
                   "WHERE p.name = 'Mobile App' AND e.is_running = 1 AND e.entry_description = 'layout'")
        wait_for(lambda: sqlite(self.root, running) != '0', 'the agent session\'s timer')
        # A session shorter than a second gets no review: this one lasts two.
        time.sleep(2)
        event('end')
        self.switch_to_view('nudge')
        self.driver.find('//*[@data-view="nudge"]/*')
        self.follows('nudge', self.nudge_report)
        self.audit('nudge')

    def mini_report(self):
        """What the mini timer's page reports: its view's size, whole pixels up, kept within the
        window's limits (32 to 320 by 32 to 480)."""
        w, h = self.script('const r = document.querySelector(\'[data-view="mini"]\').getBoundingClientRect();'
                           'return [Math.ceil(r.width), Math.ceil(r.height)]')
        return min(max(w, 32), 320), min(max(h, 32), 480)

    def mini(self):
        self.switch_to_view('main')
        tray = self.side_item('main.page.einstellungen')
        self.press(tray, '//*[contains(@class, "zv-settings")]')
        switch = '//*[@data-settings-row="mini-timer"]//*[@role="switch"]'
        self.press(f'//*[contains(@class, "zv-settings")]//nav//button[normalize-space(.)='
                   f'"{self.text("settings.pane.tray")}"]', switch)
        self.press(switch, switch + '[@aria-checked="true"]')
        self.switch_to_view('mini')
        self.follows('mini', self.mini_report)
        self.audit('mini')
        toggle = '//*[@data-view="mini"]//button[@aria-expanded]'
        if not self.driver.session_call('POST', '/elements', {'using': 'xpath', 'value': toggle}):
            return  # nothing to list: no running timer and no project to start
        self.press(toggle, toggle + '[@aria-expanded="true"]')
        self.follows('mini-list', self.mini_report)
        self.audit('mini-list')
        self.press(toggle, toggle + '[@aria-expanded="false"]')
        self.follows('mini-folded', self.mini_report)


def tray(root):
    """A tray host on the session bus (the nudge window shows on X11 only beside a tray), once it
    owns its name."""
    watcher = subprocess.Popen(['/usr/bin/python3', os.path.join(HERE, '..', 'peers', 'tray_watcher.py'),
                                os.path.join(root, 'tray.log')])
    owned = ['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
             'org.freedesktop.DBus.NameHasOwner', 'string:org.kde.StatusNotifierWatcher']
    wait_for(lambda: 'boolean true' in subprocess.run(owned, capture_output=True, text=True).stdout, 'the tray host')
    return watcher


def run(program, language, demo, root, views):
    """One start of the program: every view read; the findings."""
    locale = 'en_GB.UTF-8' if language == 'en' else f'{language}_{language.upper()}.UTF-8'
    watcher = tray(root) if demo else None
    driver = None
    try:
        driver = Driver(program, root, demo=demo, env={'LANGUAGE': language, 'LANG': locale}, eager=True)
        layout = Layout(driver, root, views)
        layout.choose_language(language)
        layout.main_window(demo)
        layout.panel(demo)
        layout.mini()
        if demo:
            layout.nudge()
        print(f'{len(layout.checked)} views read: {", ".join(layout.checked)}')
        return layout.findings
    finally:
        if driver is not None:
            driver.close()
        if watcher is not None:
            watcher.terminate()
            watcher.wait()


def main():
    program, language, store, views = sys.argv[1:5]
    name = f'{language}-{store}'
    views = os.path.join(os.path.abspath(views), name)
    shutil.rmtree(views, ignore_errors=True)
    os.makedirs(views)
    print(f'screenshots of the views: {views}')
    root = tempfile.mkdtemp(prefix='rure-layout-')
    try:
        findings = run(program, language, store == 'demo', root, views)
        findings += [f'sanitizer report: {r}' for r in sanitizer_reports(root)]
        if not findings:
            print(f'layout {name}: ok')
            return 0
        print('\n'.join(findings))
        print(f'layout {name}: {len(findings)} findings')
        return 1
    except Exception as error:  # every failure is reported with the program's log
        print(f'layout {name}: {error}')
        log = os.path.join(root, 'driver.log')
        if os.path.exists(log):
            with open(log, errors='replace') as text:
                print(''.join(text.readlines()[-60:]))
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
