(function () {
  'use strict';
  if (window !== window.top) return;
  var zoom = window.__corvaneTextZoom;
  if (zoom && zoom.generation > __GENERATION__) return;
  var first = !zoom;
  window.__corvaneTextZoom = { generation: __GENERATION__, percent: __PERCENT__ };
  if (!first) return;
  var pending = false;
  function report() {
    pending = false;
    var d = document.documentElement;
    if (!d || !window.webkit) return;
    try {
      window.webkit.messageHandlers[__SCROLL_HANDLER__].postMessage({ x: window.scrollX, y: window.scrollY,
        width: d.scrollWidth, height: d.scrollHeight, viewWidth: window.innerWidth, viewHeight: window.innerHeight });
    } catch (e) {}
  }
  function schedule() {
    if (!pending) { pending = true; setTimeout(report, 16); }
  }
  window.addEventListener('scroll', schedule, { passive: true });
  // A view given another size lays its document out anew, often without a
  // scroll event: its new lengths are told all the same.
  window.addEventListener('resize', schedule);
  window.addEventListener('load', report);
  document.addEventListener('DOMContentLoaded', function () {
    var p = window.__corvaneTextZoom.percent;
    var d = document.documentElement; if (!d) return;
    d.style.fontSize = '';
    var base = parseFloat(getComputedStyle(d).fontSize) || 16;
    if (p !== 100) d.style.fontSize = (base * p / 100) + 'px';
  });
})();
