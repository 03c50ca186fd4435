// Stands in for the interface until it is built: asks the core for its version through the
// desktop shell's bridge and shows the answer.
const out = document.getElementById('version');

async function showVersion() {
  try {
    const bridge = window.__VARNELITH__;
    if (!bridge) {
      throw new Error('The desktop shell interface is not available: open this page inside the Varnelith window.');
    }
    out.textContent = await bridge.invoke('get_app_version', {});
    out.dataset.state = 'ready';
  } catch (e) {
    out.textContent = e instanceof Error ? e.message : String(e);
    out.dataset.state = 'error';
  }
}

showVersion();
