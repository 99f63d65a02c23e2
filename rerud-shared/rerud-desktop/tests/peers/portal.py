"""dbusmock template of the desktop portal for the tests: org.freedesktop.host.portal.Registry and
org.freedesktop.portal.GlobalShortcuts with the Request/Response pattern, sessions that log their
Close, and a control interface (org.rure.Test) that emits the portal's signals and closes a session
as the portal itself does.

Parameters (JSON): version (u32; a text: the property holds that string; null: no GlobalShortcuts
interface), session_handle (what CreateSession answers as session_handle, as a string; null: no
session_handle at all; absent: the session's object path), registry ("ok", "absent",
"associated", "refuse"), response (code of every Response), mismatch (answer with a request
handle other than the predicted one; its Response goes out once the caller's match rule for that
handle is on the bus), trigger (the trigger_description reported), not_allowed
(refuse BindShortcuts with org.freedesktop.portal.Error.NotAllowed), dialog_ms (how long the
binding's dialog stays open), respond_first (send each Response before the call's reply, as a
portal without a dialog may), bound (the ids BindShortcuts answers as bound, as a desktop whose user
bound only some or none of them does; absent: every id asked for), unanswered (BindShortcuts logs
its call and never answers it, as a portal busy or stuck before its reply), close_after_bind (how many
bindings, the first ones, have their session closed by the portal right after their Response, as a
portal whose backend drops a new session at once).
"""
import dbus
import dbus.lowlevel
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REGISTRY = 'org.freedesktop.host.portal.Registry'
CONTROL = 'org.rure.Test'

REGISTER_CODE = {
    'ok': '',
    'associated': "raise dbus.exceptions.DBusException('connection already associated with an application ID',"
                  " name='org.freedesktop.portal.Error.Failed')",
    'refuse': "raise dbus.exceptions.DBusException('app id not allowed here', name='org.freedesktop.DBus.Error.Failed')",
}


def load(mock, parameters):
    mock.response_code = int(parameters.get('response', 0))
    mock.mismatch = bool(parameters.get('mismatch', False))
    mock.trigger = parameters.get('trigger', 'Ctrl+Super+T')
    mock.not_allowed = bool(parameters.get('not_allowed', False))
    mock.dialog_ms = int(parameters.get('dialog_ms', 20))
    mock.bound = parameters.get('bound')
    mock.session_handle = parameters.get('session_handle', ...)
    mock.respond_first = bool(parameters.get('respond_first', False))
    mock.unanswered = bool(parameters.get('unanswered', False))
    mock.close_after_bind = int(parameters.get('close_after_bind', 0))
    version = parameters.get('version', 2)
    if version is not None:
        mock.AddProperty(MAIN_IFACE, 'version', dbus.String(version) if isinstance(version, str) else dbus.UInt32(version))
    registry = parameters.get('registry', 'ok')
    if registry != 'absent':
        mock.AddMethod(REGISTRY, 'Register', 'sa{sv}', '', REGISTER_CODE[registry])


def sender_part(sender):
    return sender.lstrip(':').replace('.', '_')


# How long a Response at a handle other than the predicted one waits for the caller's match rule
# (the caller subscribes to that handle only after the call's reply) before it goes out anyway,
# and how long it waits instead on a bus that does not list its connections' rules.
RULE_WAIT_MS = 5000
BLIND_WAIT_MS = 2000


def watched(mock, sender, path):
    """Whether the bus holds a match rule of `sender` for signals at `path`; None when it cannot tell."""
    try:
        rules = mock.connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                              'org.freedesktop.DBus.Debug.Stats', 'GetAllMatchRules', '', ())
    except dbus.exceptions.DBusException:
        return None
    return any(f"path='{path}'" in str(rule) for rule in rules.get(sender, []))


def respond(mock, path, results, delay_ms=20, then=None, sender=None):
    """Sends the Response at `path` after `delay_ms`; with a `sender`, also not before that caller's
    match rule for `path` is on the bus (a signal the bus routes before it has the rule reaches
    nobody)."""
    def emit():
        message = dbus.lowlevel.SignalMessage(path, 'org.freedesktop.portal.Request', 'Response')
        message.append(dbus.UInt32(mock.response_code), dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
        mock.connection.send_message(message)
        if then is not None:
            then()
        return False

    def emit_once_watched(started):
        seen = watched(mock, sender, path)
        waited_ms = (GLib.get_monotonic_time() - started) // 1000
        if seen is None:
            GLib.timeout_add(max(BLIND_WAIT_MS - waited_ms, 0), emit)
            return False
        if seen or waited_ms >= RULE_WAIT_MS:
            return emit()
        GLib.timeout_add(5, emit_once_watched, started)
        return False

    if mock.respond_first:
        emit()
    elif sender is None:
        GLib.timeout_add(delay_ms, emit)
    else:
        GLib.timeout_add(delay_ms, emit_once_watched, GLib.get_monotonic_time())


def request_path(mock, sender, token):
    path = f'{MAIN_OBJ}/request/{sender_part(sender)}/{token}'
    return path + '_moved' if mock.mismatch else path


def watcher_of(mock, sender):
    """The caller to wait for: the one whose request handle is not the one it predicted."""
    return sender if mock.mismatch else None


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender):
    token = str(options['handle_token'])
    session_token = str(options['session_handle_token'])
    self.log(f'SESSION handle_token={token} session_handle_token={session_token}')
    session = f'{MAIN_OBJ}/session/{sender_part(sender)}/{session_token}'
    self.AddObject(session, 'org.freedesktop.portal.Session', {},
                   [('Close', '', '', 'self.log("CLOSED " + self.path)')])
    path = request_path(self, sender, token)
    if self.session_handle is ...:
        results = {'session_handle': dbus.ObjectPath(session)}
    elif self.session_handle is None:
        results = {}
    else:
        results = {'session_handle': dbus.String(self.session_handle)}
    respond(self, path, results, sender=watcher_of(self, sender))
    return path


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender',
                     async_callbacks=('reply', 'fail'))
def BindShortcuts(self, session, shortcuts, parent, options, sender, reply, fail):
    token = str(options['handle_token'])
    listed = '; '.join(f'{s[0]} ' + ' '.join(f'{k}={v}' for k, v in sorted(s[1].items())) for s in shortcuts)
    self.log(f'BIND session={session} parent="{parent}" handle_token={token} shortcuts={listed}')
    if self.not_allowed:
        raise dbus.exceptions.DBusException('shortcuts are not allowed for this app',
                                            name='org.freedesktop.portal.Error.NotAllowed')
    if self.unanswered:
        return
    path = request_path(self, sender, token)
    bound = [dbus.Struct((s[0], dbus.Dictionary({'description': s[1]['description'],
                                                 'trigger_description': self.trigger}, signature='sv')))
             for s in shortcuts if self.bound is None or str(s[0]) in self.bound]
    then = None
    if self.close_after_bind > 0:
        self.close_after_bind -= 1
        then = lambda: close_session(self, session)
    respond(self, path, {'shortcuts': dbus.Array(bound, signature='(sa{sv})')}, self.dialog_ms, then,
            watcher_of(self, sender))
    reply(path)


@dbus.service.method(MAIN_IFACE, in_signature='osa{sv}', out_signature='')
def ConfigureShortcuts(self, session, parent, options):
    listed = ' '.join(f'{k}={v}' for k, v in sorted(options.items()))
    self.log(f'CONFIGURE session={session} options={listed}')


@dbus.service.method(CONTROL, in_signature='os', out_signature='')
def EmitActivated(self, session, shortcut):
    self.EmitSignal(MAIN_IFACE, 'Activated', 'osta{sv}', [session, shortcut, dbus.UInt64(0), {}])


@dbus.service.method(CONTROL, in_signature='s', out_signature='')
def EmitMalformed(self, member):
    # One of the portal's own signals with a body of the wrong shape.
    self.EmitSignal(MAIN_IFACE, member, 's', ['not a body'])


def close_session(mock, session):
    # The portal ends the session itself, as when its backend goes away: Closed, then no object.
    mock.RemoveObject(session)
    message = dbus.lowlevel.SignalMessage(session, 'org.freedesktop.portal.Session', 'Closed')
    message.append(dbus.Dictionary({}, signature='sv'), signature='a{sv}')
    mock.connection.send_message(message)


@dbus.service.method(CONTROL, in_signature='o', out_signature='')
def CloseSession(self, session):
    close_session(self, session)


@dbus.service.method(CONTROL, in_signature='oss', out_signature='')
def EmitShortcutsChanged(self, session, shortcut, trigger):
    entry = dbus.Struct((shortcut, dbus.Dictionary({'trigger_description': trigger}, signature='sv')))
    self.EmitSignal(MAIN_IFACE, 'ShortcutsChanged', 'oa(sa{sv})', [session, dbus.Array([entry], signature='(sa{sv})')])
