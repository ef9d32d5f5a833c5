// Presses of several fingers at once, from a touch screen or a device that
// reports several pointers: held still for the press time, they reach the
// app as a long press of that many touches on the view under the first
// finger, which the app hands to the nearest view (the window included)
// whose recogniser wants that many. One finger is left to the page's own
// taps and context menus. A press that begins on a row or tile names that
// row as it was then (`rowOf`, the page's own description of a row), so a
// view that shows another row by the time the press fires is not acted on.
const kPressMs = 500;
const kAllowedMovement = 100;

export function installMultiTouch(send, rowOf = () => null) {
  // Touch events and pointer events may both report the same fingers; each
  // kind is counted apart and the larger count wins.
  const touchPoints = new Map();
  const pointerPoints = new Map();
  // The press under way: { count, start, vid, row, timer }, or { count, spent }
  // once it fired or the fingers wandered, until the number of fingers changes.
  let press = null;

  const count = () => Math.max(touchPoints.size, pointerPoints.size);
  const points = () => (touchPoints.size >= pointerPoints.size ? touchPoints : pointerPoints);
  const cancel = () => { if (press) clearTimeout(press.timer); press = null; };
  const spend = () => { if (press) { clearTimeout(press.timer); press = { count: press.count, spent: true }; } };

  function vidAt(point) {
    const element = point && document.elementFromPoint(point.x, point.y);
    const shown = element && element.closest('[data-vid]');
    return shown ? Number(shown.dataset.vid) : undefined;
  }

  function movedTooFar() {
    for (const [id, from] of press.start) {
      const at = points().get(id);
      if (at && Math.hypot(at.x - from.x, at.y - from.y) > kAllowedMovement) return true;
    }
    return false;
  }

  function update() {
    const n = count();
    if (n < 2) return cancel();
    if (press && press.count === n) {
      if (!press.spent && movedTooFar()) spend();
      return;
    }
    // Another finger came or went: the press starts over with the new count.
    cancel();
    const start = new Map(points());
    const vid = vidAt(start.values().next().value);
    if (vid === undefined || Number.isNaN(vid)) return;
    const row = rowOf(vid);
    press = {
      count: n, start, vid, row,
      timer: setTimeout(() => {
        const held = press;
        if (!held || held.spent) return;
        spend();
        send(held.row ? { type: 'longPress', vid: held.vid, touches: held.count, row: held.row }
          : { type: 'longPress', vid: held.vid, touches: held.count });
      }, kPressMs),
    };
  }

  const fromTouches = (e) => {
    touchPoints.clear();
    for (const t of e.touches) touchPoints.set(t.identifier, { x: t.clientX, y: t.clientY });
    update();
  };
  for (const name of ['touchstart', 'touchmove', 'touchend', 'touchcancel'])
    window.addEventListener(name, fromTouches, { passive: true, capture: true });

  const fromPointer = (e) => {
    if (e.pointerType === 'mouse') return;
    if (e.type === 'pointerup' || e.type === 'pointercancel') pointerPoints.delete(e.pointerId);
    else if (e.type === 'pointerdown' || pointerPoints.has(e.pointerId)) pointerPoints.set(e.pointerId, { x: e.clientX, y: e.clientY });
    update();
  };
  for (const name of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel'])
    window.addEventListener(name, fromPointer, { passive: true, capture: true });
}
