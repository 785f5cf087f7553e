'''A python3-dbusmock template of the GeoClue2 service, for tests on a private system bus.

The manager hands out one client; the client's Start succeeds unless the parameter "refuse"
is true (then it fails with AccessDenied, as when the user or the administrator refuses).
The test moves the computer with the manager's mock method SetFix(lat, lng, accuracy,
seconds): a new Location object, the client's Location property and LocationUpdated.
'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT = '/org/freedesktop/GeoClue2/Client/1'
CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'


def load(mock, parameters):
    refuse = bool(parameters.get('refuse', False))
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'InUse': False, 'AvailableAccuracyLevel': dbus.UInt32(8)},
                                                   signature='sv'))
    mock.AddMethods(MAIN_IFACE, [
        ('GetClient', '', 'o', f'ret = dbus.ObjectPath("{CLIENT}")'),
        ('CreateClient', '', 'o', f'ret = dbus.ObjectPath("{CLIENT}")'),
    ])
    start = ('raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.AccessDenied")'
             if refuse else 'self.Set("org.freedesktop.GeoClue2.Client", "Active", True)')
    mock.AddObject(CLIENT, CLIENT_IFACE, dbus.Dictionary({
        'Location': dbus.ObjectPath('/'),
        'DistanceThreshold': dbus.UInt32(0),
        'TimeThreshold': dbus.UInt32(0),
        'DesktopId': '',
        'RequestedAccuracyLevel': dbus.UInt32(0),
        'Active': False,
    }, signature='sv'), [
        ('Start', '', '', start),
        ('Stop', '', '', 'self.Set("org.freedesktop.GeoClue2.Client", "Active", False)'),
    ])
    mockobject.fixes = 0


@dbus.service.method(MOCK_IFACE, in_signature='dddt', out_signature='o')
def SetFix(self, lat, lng, accuracy, seconds):
    mockobject.fixes += 1
    path = f'{CLIENT}/Location/{mockobject.fixes}'
    self.AddObject(path, LOCATION_IFACE, dbus.Dictionary({
        'Latitude': dbus.Double(lat),
        'Longitude': dbus.Double(lng),
        'Accuracy': dbus.Double(accuracy),
        'Altitude': dbus.Double(-1.7976931348623157e308),
        'Speed': dbus.Double(-1),
        'Heading': dbus.Double(-1),
        'Description': '',
        'Timestamp': dbus.Struct((dbus.UInt64(seconds), dbus.UInt64(500000)), signature='tt'),
    }, signature='sv'), [])
    client = mockobject.objects[CLIENT]
    old = client.Get(CLIENT_IFACE, 'Location')
    client.Set(CLIENT_IFACE, 'Location', dbus.ObjectPath(path))
    client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [old, dbus.ObjectPath(path)])
    return dbus.ObjectPath(path)
