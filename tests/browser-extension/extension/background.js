// The test drives this worker over the DevTools protocol: it calls ask() with a message
// and gets the host's reply, or {"failed": <the browser's error text>}.
const HOST = "com.withwexa.agent";

self.ask = async (message) => {
  try {
    return await chrome.runtime.sendNativeMessage(HOST, message);
  } catch (e) {
    return {failed: String(e && e.message ? e.message : e)};
  }
};

// Whether the user let the extension run in private windows, as a real extension reports it.
self.incognitoAllowed = () => chrome.extension.isAllowedIncognitoAccess();
