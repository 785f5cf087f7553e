#!/usr/bin/python3
"""A small Secret Service for tests, owning org.freedesktop.secrets on the session bus.

It speaks enough of the freedesktop Secret Service interfaces for libsecret: plain sessions,
aliases, searches, secrets, collections and items made, changed and deleted, locking, their
properties and signals. Nothing is kept on disk and no prompt is ever needed.

A test drives it through org.wexa.test.SecretStandIn at /org/wexa/test/standin:
  Reset()                                   forgets every collection, item and alias
  AddCollection(s label, s alias, b locked) -> o   a collection (alias "" for none)
  AddItem(o collection, s label, a{ss} attributes, ay secret, t created) -> o
  MissSearches(u n)                         the next n searches answer "no item"
  AliasOnCreate(s alias, o collection)      the next call that makes a collection or an item
                                            first gives `collection` the alias, as a daemon
                                            that finishes opening its keyring would
  Raced() -> b                              whether that alias was given since it was asked
  Items() -> a(ooa{ss}ays)                  every item: path, collection, attributes, secret,
                                            label
  Calls() -> as                             the Secret Service calls answered, in order
"""

import collections
import itertools
import sys
import time

from gi.repository import Gio, GLib

BASE = "/org/freedesktop/secrets"
ALIASES = BASE + "/aliases/"
NAME = "org.freedesktop.secrets"
CONTROL_PATH = "/org/wexa/test/standin"

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s" name="algorithm"/>
      <arg direction="in" type="v" name="input"/>
      <arg direction="out" type="v" name="output"/>
      <arg direction="out" type="o" name="result"/>
    </method>
    <method name="CreateCollection">
      <arg direction="in" type="a{sv}" name="properties"/>
      <arg direction="in" type="s" name="alias"/>
      <arg direction="out" type="o" name="collection"/>
      <arg direction="out" type="o" name="prompt"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}" name="attributes"/>
      <arg direction="out" type="ao" name="unlocked"/>
      <arg direction="out" type="ao" name="locked"/>
    </method>
    <method name="Unlock">
      <arg direction="in" type="ao" name="objects"/>
      <arg direction="out" type="ao" name="unlocked"/>
      <arg direction="out" type="o" name="prompt"/>
    </method>
    <method name="Lock">
      <arg direction="in" type="ao" name="objects"/>
      <arg direction="out" type="ao" name="locked"/>
      <arg direction="out" type="o" name="Prompt"/>
    </method>
    <method name="GetSecrets">
      <arg direction="in" type="ao" name="items"/>
      <arg direction="in" type="o" name="session"/>
      <arg direction="out" type="a{o(oayays)}" name="secrets"/>
    </method>
    <method name="ReadAlias">
      <arg direction="in" type="s" name="name"/>
      <arg direction="out" type="o" name="collection"/>
    </method>
    <method name="SetAlias">
      <arg direction="in" type="s" name="name"/>
      <arg direction="in" type="o" name="collection"/>
    </method>
    <signal name="CollectionCreated"><arg type="o" name="collection"/></signal>
    <signal name="CollectionDeleted"><arg type="o" name="collection"/></signal>
    <signal name="CollectionChanged"><arg type="o" name="collection"/></signal>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="Delete">
      <arg direction="out" type="o" name="prompt"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}" name="attributes"/>
      <arg direction="out" type="ao" name="results"/>
    </method>
    <method name="CreateItem">
      <arg direction="in" type="a{sv}" name="properties"/>
      <arg direction="in" type="(oayays)" name="secret"/>
      <arg direction="in" type="b" name="replace"/>
      <arg direction="out" type="o" name="item"/>
      <arg direction="out" type="o" name="prompt"/>
    </method>
    <signal name="ItemCreated"><arg type="o" name="item"/></signal>
    <signal name="ItemDeleted"><arg type="o" name="item"/></signal>
    <signal name="ItemChanged"><arg type="o" name="item"/></signal>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="readwrite"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete">
      <arg direction="out" type="o" name="Prompt"/>
    </method>
    <method name="GetSecret">
      <arg direction="in" type="o" name="session"/>
      <arg direction="out" type="(oayays)" name="secret"/>
    </method>
    <method name="SetSecret">
      <arg direction="in" type="(oayays)" name="secret"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="readwrite"/>
    <property name="Label" type="s" access="readwrite"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.wexa.test.SecretStandIn">
    <method name="Reset"/>
    <method name="AddCollection">
      <arg direction="in" type="s" name="label"/>
      <arg direction="in" type="s" name="alias"/>
      <arg direction="in" type="b" name="locked"/>
      <arg direction="out" type="o" name="collection"/>
    </method>
    <method name="AddItem">
      <arg direction="in" type="o" name="collection"/>
      <arg direction="in" type="s" name="label"/>
      <arg direction="in" type="a{ss}" name="attributes"/>
      <arg direction="in" type="ay" name="secret"/>
      <arg direction="in" type="t" name="created"/>
      <arg direction="out" type="o" name="item"/>
    </method>
    <method name="MissSearches">
      <arg direction="in" type="u" name="count"/>
    </method>
    <method name="AliasOnCreate">
      <arg direction="in" type="s" name="alias"/>
      <arg direction="in" type="o" name="collection"/>
    </method>
    <method name="Raced">
      <arg direction="out" type="b" name="raced"/>
    </method>
    <method name="Items">
      <arg direction="out" type="a(ooa{ss}ays)" name="items"/>
    </method>
    <method name="Calls">
      <arg direction="out" type="as" name="calls"/>
    </method>
  </interface>
</node>
"""

NODE = Gio.DBusNodeInfo.new_for_xml(XML)
IFACE = {i.name: i for i in NODE.interfaces}
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
CONTROL = "org.wexa.test.SecretStandIn"


class Failure(Exception):
    def __init__(self, name, message):
        super().__init__(message)
        self.name = name


def no_such_object(path):
    return Failure("org.freedesktop.Secret.Error.NoSuchObject", "no such object: " + path)


class Collection:
    def __init__(self, path, label, locked):
        self.path = path
        self.label = label
        self.locked = locked
        self.created = self.modified = int(time.time())
        self.items = []  # item paths, in the order made


class Item:
    def __init__(self, path, collection, label, attributes, secret, content_type, created):
        self.path = path
        self.collection = collection
        self.label = label
        self.attributes = dict(attributes)
        self.secret = bytes(secret)
        self.content_type = content_type
        self.created = self.modified = created


Served = collections.namedtuple("Served", "type read write")


def field(name, convert=lambda value: value):
    """A write that stores the value in the object's field of that name."""
    return lambda owner, value: setattr(owner, name, convert(value))


# Every property the stand-in serves: (interface, name) -> its D-Bus type, how it is read from
# the object the path shows (the stand-in itself for the service), and how it is written (None:
# read only). A write to an item also marks it modified and says so.
PROPERTIES = {
    (SERVICE, "Collections"): Served("ao", lambda s, _: list(s.collections), None),
    (COLLECTION, "Items"): Served("ao", lambda s, c: list(c.items), None),
    (COLLECTION, "Label"): Served("s", lambda s, c: c.label, field("label")),
    (COLLECTION, "Locked"): Served("b", lambda s, c: c.locked, None),
    (COLLECTION, "Created"): Served("t", lambda s, c: c.created, None),
    (COLLECTION, "Modified"): Served("t", lambda s, c: c.modified, None),
    (ITEM, "Locked"): Served("b", lambda s, i: s.locked(i), None),
    (ITEM, "Attributes"): Served("a{ss}", lambda s, i: i.attributes, field("attributes", dict)),
    (ITEM, "Label"): Served("s", lambda s, i: i.label, field("label")),
    (ITEM, "Created"): Served("t", lambda s, i: i.created, None),
    (ITEM, "Modified"): Served("t", lambda s, i: i.modified, None),
}


class StandIn:
    def __init__(self, bus):
        self.bus = bus
        self.registrations = {}  # path -> [registration ids]
        self.numbers = itertools.count(1)
        self.sessions = set()
        self.collections = {}
        self.items = {}
        self.aliases = {}
        self.misses = 0
        self.alias_on_create = None
        self.raced = False
        self.calls = []
        self.register(BASE, [SERVICE])
        self.register(CONTROL_PATH, [CONTROL])
        # The alias paths libsecret addresses a collection by.
        for alias in ("default", "session", "login"):
            self.register(ALIASES + alias, [COLLECTION])

    # -- objects on the bus --------------------------------------------------------------

    def register(self, path, interfaces):
        ids = []
        for name in interfaces:
            ids.append(
                self.bus.register_object(path, IFACE[name], self.on_call, self.on_get, self.on_set))
        self.registrations.setdefault(path, []).extend(ids)

    def unregister(self, path):
        for rid in self.registrations.pop(path, []):
            self.bus.unregister_object(rid)

    def emit(self, path, interface, name, args):
        self.bus.emit_signal(None, path, interface, name, args)

    def changed(self, path, interface, names):
        values = {n: self.property(path, interface, n) for n in names}
        self.emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                  GLib.Variant("(sa{sv}as)", (interface, values, [])))

    def collection_at(self, path):
        if path.startswith(ALIASES):
            path = self.aliases.get(path[len(ALIASES):], "")
        c = self.collections.get(path)
        if c is None:
            raise no_such_object(path)
        return c

    def item_at(self, path):
        i = self.items.get(path)
        if i is None:
            raise no_such_object(path)
        return i

    def make_collection(self, label, alias, locked):
        path = "%s/collection/c%d" % (BASE, next(self.numbers))
        self.collections[path] = Collection(path, label, locked)
        self.register(path, [COLLECTION])
        if alias:
            self.aliases[alias] = path
        self.emit(BASE, SERVICE, "CollectionCreated", GLib.Variant("(o)", (path,)))
        self.changed(BASE, SERVICE, ["Collections"])
        return path

    def make_item(self, collection, label, attributes, secret, content_type, created):
        path = "%s/i%d" % (collection.path, next(self.numbers))
        self.items[path] = Item(path, collection.path, label, attributes, secret, content_type, created)
        collection.items.append(path)
        self.register(path, [ITEM])
        self.emit(collection.path, COLLECTION, "ItemCreated", GLib.Variant("(o)", (path,)))
        self.changed(collection.path, COLLECTION, ["Items"])
        return path

    def delete_item(self, item):
        collection = self.collections[item.collection]
        collection.items.remove(item.path)
        del self.items[item.path]
        self.unregister(item.path)
        self.emit(collection.path, COLLECTION, "ItemDeleted", GLib.Variant("(o)", (item.path,)))
        self.changed(collection.path, COLLECTION, ["Items"])

    def locked(self, item):
        return self.collections[item.collection].locked

    def matching(self, attributes, paths):
        if self.misses > 0:
            self.misses -= 1
            return []
        return [p for p in paths if all(self.items[p].attributes.get(k) == v for k, v in attributes.items())]

    def secret_of(self, item, session):
        if session not in self.sessions:
            raise Failure("org.freedesktop.Secret.Error.NoSession", "no such session: " + session)
        if self.locked(item):
            raise Failure("org.freedesktop.Secret.Error.IsLocked", "locked: " + item.path)
        return (session, b"", item.secret, item.content_type)

    def creating(self):
        # A call that makes something: the alias asked for lands first.
        if self.alias_on_create is not None:
            alias, path = self.alias_on_create
            self.alias_on_create = None
            self.aliases[alias] = path
            self.raced = True
            self.emit(BASE, SERVICE, "CollectionChanged", GLib.Variant("(o)", (path,)))

    def set_locked(self, objects, locked):
        done = []
        for path in objects:
            if path in self.items:
                path = self.items[path].collection
            try:
                c = self.collection_at(path)
            except Failure:
                continue
            if c.locked != locked:
                c.locked = locked
                self.changed(c.path, COLLECTION, ["Locked"])
                for i in c.items:
                    self.changed(i, ITEM, ["Locked"])
                self.emit(BASE, SERVICE, "CollectionChanged", GLib.Variant("(o)", (c.path,)))
            done.append(path)
        return done

    # -- properties ----------------------------------------------------------------------

    def owner(self, path, interface):
        """The object whose properties of interface the path shows."""
        if interface == COLLECTION:
            return self.collection_at(path)
        if interface == ITEM:
            return self.item_at(path)
        return self

    def property(self, path, interface, name):
        served = PROPERTIES.get((interface, name))
        if served is None:
            raise Failure("org.freedesktop.DBus.Error.UnknownProperty", name)
        return GLib.Variant(served.type, served.read(self, self.owner(path, interface)))

    def on_get(self, bus, sender, path, interface, name):
        try:
            return self.property(path, interface, name)
        except Failure:
            return None

    def on_set(self, bus, sender, path, interface, name, value):
        served = PROPERTIES.get((interface, name))
        if served is None or served.write is None:
            return False
        try:
            owner = self.owner(path, interface)
        except Failure:
            return False
        served.write(owner, value.unpack())
        if interface == ITEM:
            owner.modified = int(time.time())
            self.changed(path, ITEM, [name])
            self.emit(owner.collection, COLLECTION, "ItemChanged", GLib.Variant("(o)", (path,)))
        return True

    # -- methods -------------------------------------------------------------------------

    def on_call(self, bus, sender, path, interface, method, args, invocation):
        if interface != CONTROL:
            self.calls.append("%s.%s %s" % (interface.rsplit(".", 1)[-1], method, path))
        try:
            reply = getattr(self, "%s_%s" % (interface.rsplit(".", 1)[-1], method))(path, *args.unpack())
            invocation.return_value(reply)
        except Failure as f:
            invocation.return_dbus_error(f.name, str(f))
        except Exception as e:  # a fault of the stand-in: said, never swallowed
            print("secret stand-in: %s.%s failed: %r" % (interface, method, e), file=sys.stderr, flush=True)
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", repr(e))

    def Service_OpenSession(self, path, algorithm, _input):
        if algorithm != "plain":
            raise Failure("org.freedesktop.DBus.Error.NotSupported", "only plain sessions")
        session = "%s/session/s%d" % (BASE, next(self.numbers))
        self.sessions.add(session)
        self.register(session, [SESSION])
        return GLib.Variant("(vo)", (GLib.Variant("s", ""), session))

    def Session_Close(self, path):
        self.sessions.discard(path)
        self.unregister(path)
        return None

    def Service_CreateCollection(self, path, properties, alias):
        self.creating()
        if alias and alias in self.aliases and self.aliases[alias] in self.collections:
            return GLib.Variant("(oo)", (self.aliases[alias], "/"))
        label = properties.get(COLLECTION + ".Label", "")
        return GLib.Variant("(oo)", (self.make_collection(label, alias, False), "/"))

    def Service_SearchItems(self, path, attributes):
        found = self.matching(attributes, list(self.items))
        unlocked = [p for p in found if not self.locked(self.items[p])]
        locked = [p for p in found if self.locked(self.items[p])]
        return GLib.Variant("(aoao)", (unlocked, locked))

    def Service_Unlock(self, path, objects):
        return GLib.Variant("(aoo)", (self.set_locked(objects, False), "/"))

    def Service_Lock(self, path, objects):
        return GLib.Variant("(aoo)", (self.set_locked(objects, True), "/"))

    def Service_GetSecrets(self, path, items, session):
        out = {}
        for p in items:
            i = self.items.get(p)
            if i is not None and not self.locked(i):
                out[p] = self.secret_of(i, session)
        return GLib.Variant("(a{o(oayays)})", (out,))

    def Service_ReadAlias(self, path, name):
        target = self.aliases.get(name, "/")
        return GLib.Variant("(o)", (target if target in self.collections else "/",))

    def Service_SetAlias(self, path, name, collection):
        if collection == "/":
            self.aliases.pop(name, None)
        else:
            self.collection_at(collection)
            self.aliases[name] = collection
        return None

    def Collection_Delete(self, path):
        c = self.collection_at(path)
        for p in list(c.items):
            self.delete_item(self.items[p])
        del self.collections[c.path]
        self.unregister(c.path)
        for alias in [a for a, p in self.aliases.items() if p == c.path]:
            del self.aliases[alias]
        self.emit(BASE, SERVICE, "CollectionDeleted", GLib.Variant("(o)", (c.path,)))
        self.changed(BASE, SERVICE, ["Collections"])
        return GLib.Variant("(o)", ("/",))

    def Collection_SearchItems(self, path, attributes):
        c = self.collection_at(path)
        return GLib.Variant("(ao)", (self.matching(attributes, list(c.items)),))

    def Collection_CreateItem(self, path, properties, secret, replace):
        self.creating()
        c = self.collection_at(path)
        if c.locked:
            raise Failure("org.freedesktop.Secret.Error.IsLocked", "locked: " + c.path)
        session, _parameters, value, content_type = secret
        if session not in self.sessions:
            raise Failure("org.freedesktop.Secret.Error.NoSession", "no such session: " + session)
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        label = properties.get(ITEM + ".Label", "")
        if replace:
            for p in c.items:
                i = self.items[p]
                if i.attributes == attributes:
                    # The item made earlier takes the new secret and label in place.
                    i.secret = bytes(value)
                    i.content_type = content_type
                    i.label = label
                    i.modified = int(time.time())
                    self.changed(p, ITEM, ["Label", "Modified"])
                    self.emit(c.path, COLLECTION, "ItemChanged", GLib.Variant("(o)", (p,)))
                    return GLib.Variant("(oo)", (p, "/"))
        made = self.make_item(c, label, attributes, value, content_type, int(time.time()))
        return GLib.Variant("(oo)", (made, "/"))

    def Item_Delete(self, path):
        self.delete_item(self.item_at(path))
        return GLib.Variant("(o)", ("/",))

    def Item_GetSecret(self, path, session):
        return GLib.Variant("((oayays))", (self.secret_of(self.item_at(path), session),))

    def Item_SetSecret(self, path, secret):
        i = self.item_at(path)
        session, _parameters, value, content_type = secret
        self.secret_of(i, session)  # the same checks as a read
        i.secret = bytes(value)
        i.content_type = content_type
        i.modified = int(time.time())
        self.changed(path, ITEM, ["Modified"])
        self.emit(i.collection, COLLECTION, "ItemChanged", GLib.Variant("(o)", (path,)))
        return None

    # -- the test's knobs ----------------------------------------------------------------

    def SecretStandIn_Reset(self, path):
        for p in list(self.items):
            self.unregister(p)
        for p in list(self.collections):
            self.unregister(p)
        self.items.clear()
        self.collections.clear()
        self.aliases.clear()
        self.misses = 0
        self.alias_on_create = None
        self.raced = False
        self.calls = []
        return None

    def SecretStandIn_AddCollection(self, path, label, alias, locked):
        return GLib.Variant("(o)", (self.make_collection(label, alias, locked),))

    def SecretStandIn_AddItem(self, path, collection, label, attributes, secret, created):
        c = self.collection_at(collection)
        return GLib.Variant("(o)", (self.make_item(c, label, attributes, secret, "text/plain", created),))

    def SecretStandIn_MissSearches(self, path, count):
        self.misses = count
        return None

    def SecretStandIn_AliasOnCreate(self, path, alias, collection):
        self.collection_at(collection)
        self.alias_on_create = (alias, collection)
        self.raced = False
        return None

    def SecretStandIn_Raced(self, path):
        return GLib.Variant("(b)", (self.raced,))

    def SecretStandIn_Items(self, path):
        out = [(i.path, i.collection, i.attributes, i.secret, i.label) for i in self.items.values()]
        return GLib.Variant("(a(ooa{ss}ays))", (out,))

    def SecretStandIn_Calls(self, path):
        return GLib.Variant("(as)", (self.calls,))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    StandIn(bus)
    loop = GLib.MainLoop()
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        print("secret stand-in: %s is taken" % NAME, file=sys.stderr, flush=True)
        return 1
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
