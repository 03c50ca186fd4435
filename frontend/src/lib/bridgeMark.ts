// The message with which the bridge module reports that the page has no shell bridge.
export const BRIDGE_MISSING_MARK = 'window.__VARNELITH__ is not defined';
