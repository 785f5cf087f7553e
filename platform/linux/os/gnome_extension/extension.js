// Wexa's part inside GNOME Shell: on Wayland only the shell knows which window has the
// focus and may minimise another program's windows, so it answers Wexa over the session bus.
// Wexa installs and updates this folder itself; edits here are overwritten.
'use strict';

const { Gio, GLib, Shell } = imports.gi;

// Wexa compares this with its own number: an extension left from an older Wexa is told.
const VERSION = @VERSION@;

const INTERFACE = `
<node>
  <interface name="@INTERFACE@">
    <method name="Version">
      <arg type="u" direction="out" name="version"/>
    </method>
    <method name="Front">
      <arg type="u" direction="out" name="pid"/>
      <arg type="s" direction="out" name="app"/>
      <arg type="s" direction="out" name="gtk_id"/>
      <arg type="s" direction="out" name="wm_class"/>
      <arg type="s" direction="out" name="wm_instance"/>
      <arg type="s" direction="out" name="title"/>
      <arg type="b" direction="out" name="x11"/>
    </method>
    <method name="Minimize">
      <arg type="u" direction="in" name="pid"/>
      <arg type="u" direction="out" name="minimized"/>
    </method>
    <signal name="FrontChanged">
      <arg type="u" name="pid"/>
      <arg type="s" name="app"/>
      <arg type="s" name="gtk_id"/>
      <arg type="s" name="wm_class"/>
      <arg type="s" name="wm_instance"/>
      <arg type="s" name="title"/>
      <arg type="b" name="x11"/>
    </signal>
    <signal name="Stopped"/>
  </interface>
</node>`;

class Answers {
    Version() {
        return new GLib.Variant('(u)', [VERSION]);
    }

    // The window with the keyboard focus and its process; pid 0 when none has it (the
    // desktop, the overview).
    Front() {
        const win = global.display.focus_window;
        if (!win)
            return new GLib.Variant('(usssssb)', [0, '', '', '', '', '', false]);
        const app = Shell.WindowTracker.get_default().get_window_app(win);
        const x11 = win.get_client_type() === imports.gi.Meta.WindowClientType.X11;
        return new GLib.Variant('(usssssb)', [
            Math.max(0, win.get_pid()),
            (app && app.get_id()) || '',
            win.get_gtk_application_id() || '',
            win.get_wm_class() || '',
            win.get_wm_class_instance() || '',
            win.get_title() || '',
            x11,
        ]);
    }

    // Minimises the shown windows of one process; how many it minimised.
    Minimize(pid) {
        let count = 0;
        if (pid <= 0)
            return new GLib.Variant('(u)', [0]);
        for (const actor of global.get_window_actors()) {
            const win = actor.get_meta_window();
            if (!win || win.get_pid() !== pid || win.minimized || !win.can_minimize())
                continue;
            win.minimize();
            count++;
        }
        return new GLib.Variant('(u)', [count]);
    }
}

// Wexa is told each change of what Front answers, so it never has to ask on its tick: the
// window with the focus, and that window's title, class and application id.
const WINDOW_CHANGES = ['notify::title', 'notify::wm-class', 'notify::gtk-application-id'];

class Extension {
    enable() {
        this._answers = new Answers();
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this._answers);
        this._exported.export(Gio.DBus.session, '@PATH@');
        this._told = null;
        this._window = null;
        this._windowIds = [];
        this._focusId = global.display.connect('notify::focus-window', () => this._follow());
        const tracker = Shell.WindowTracker.get_default();
        this._appId = tracker.connect('notify::focus-app', () => this._tell());
        this._follow();
    }

    // Watches the window that has the focus now, and tells.
    _follow() {
        this._unfollow();
        this._window = global.display.focus_window;
        if (this._window)
            this._windowIds = WINDOW_CHANGES.map(s => this._window.connect(s, () => this._tell()));
        this._tell();
    }

    _unfollow() {
        if (this._window)
            this._windowIds.forEach(id => this._window.disconnect(id));
        this._window = null;
        this._windowIds = [];
    }

    // Signals what Front answers now, when it differs from what was signalled last.
    _tell() {
        if (!this._exported)
            return;
        const front = this._answers.Front();
        const text = JSON.stringify(front.deepUnpack());
        if (text === this._told)
            return;
        this._told = text;
        this._exported.emit_signal('FrontChanged', front);
    }

    disable() {
        if (this._focusId) {
            global.display.disconnect(this._focusId);
            Shell.WindowTracker.get_default().disconnect(this._appId);
            this._focusId = 0;
            this._appId = 0;
        }
        this._unfollow();
        if (this._exported) {
            // What Wexa was told no longer holds.
            this._exported.emit_signal('Stopped', null);
            this._exported.unexport();
            this._exported = null;
        }
    }
}

function init() {
    return new Extension();
}
