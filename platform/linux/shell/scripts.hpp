// What the shell puts into its pages and its tray: the bridge script of the front end's
// views and the tray's symbolic picture.
#pragma once

#include <string>

namespace wexa_platform::shell {

// Injected before any script of a front-end page runs: window.__WEXA_SHELL__.invoke over the
// script message handler "wexa", window dragging by data-wexa-drag-region, and links that ask
// for a new window opened in the default browser instead.
inline const std::string& shell_script() {
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__WEXA_SHELL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.wexa;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  function invoke(command, args) {
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post({ command: String(command), args: text }).then(function (wire) {
      var answer = JSON.parse(wire);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  Object.defineProperty(window, '__WEXA_SHELL__', {
    value: Object.freeze({ invoke: invoke }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
  var DRAG = 'data-wexa-drag-region';
  function onHandle(e) {
    return e.button === 0 && e.target instanceof Element && e.target.hasAttribute(DRAG);
  }
  window.addEventListener('mousedown', function (e) {
    if (onHandle(e) && e.detail === 1) invoke('plugin:window|start_dragging', {}).catch(function () {});
  });
  window.addEventListener('dblclick', function (e) {
    if (onHandle(e)) invoke('plugin:window|internal_toggle_maximize', {}).catch(function () {});
  });
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a) return;
    var base = document.querySelector('base[target]');
    var target = a.target || (base ? base.target : '');
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try {
      url = new URL(a.href, location.href);
    } catch (err) {
      return;
    }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";
  return script;
}

// Tells the shell, once, that the page shows its first content (text in the document's body),
// through the script message handler "wexaDrawn". Mutations are seen while the window is still
// hidden, unlike animation frames.
inline constexpr const char* DRAWN_SCRIPT = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var drawn = handlers && handlers.wexaDrawn;
  if (!drawn) return;
  var observer = new MutationObserver(function () {
    if (!document.body || document.body.textContent.trim() === '') return;
    observer.disconnect();
    drawn.postMessage('');
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
})();
)JS";

// Test builds under "--automation" only: what went wrong in the page, for the tests to read
// as window.__wexaProblems (policy violations, failed loads, uncaught errors, console errors
// and warnings).
inline constexpr const char* PROBLEMS_SCRIPT = R"JS((function () {
  var problems = (window.__wexaProblems = []);
  document.addEventListener('securitypolicyviolation', function (e) {
    problems.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
  window.addEventListener('error', function (e) {
    var t = e.target;
    problems.push('error: ' + (e.message || (t && (t.src || t.href)) || 'a load failed'));
  }, true);
  window.addEventListener('unhandledrejection', function (e) {
    problems.push('rejection: ' + String(e.reason));
  });
  ['error', 'warn'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      problems.push(level + ': ' + Array.prototype.map.call(arguments, String).join(' '));
      return original.apply(console, arguments);
    };
  });
})();
)JS";

// A fox's head: two pointed ears, eyes and a nose, drawn in one colour on a transparent
// ground; "-symbolic" in its name lets the panel recolour it for light and dark panels.
inline constexpr const char* TRAY_ICON_SVG = R"SVG(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <g fill="none" stroke="#2e3436" stroke-width="1.2" stroke-linejoin="round" stroke-linecap="round">
    <path d="M2 1.8 L5.4 5 H10.6 L14 1.8 L13.6 8 C13.4 11.6 10.8 14.2 8 14.2 C5.2 14.2 2.6 11.6 2.4 8 Z"/>
  </g>
  <g fill="#2e3436">
    <circle cx="5.6" cy="8.4" r="0.9"/>
    <circle cx="10.4" cy="8.4" r="0.9"/>
    <path d="M6.9 11 H9.1 L8 12.3 Z"/>
  </g>
</svg>
)SVG";

}  // namespace wexa_platform::shell
