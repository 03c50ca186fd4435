// A core for unit tests: answers commands from a table (an answer may be a promise, so a test
// can hold it back), records what the page sent, and delivers events to the page's listeners.
type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  sent: [string, Record<string, unknown>][];
  calls(command: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  answers: Record<string, Handler>;
}

export function fakeCore(answers: Record<string, Handler>): FakeCore {
  const sent: [string, Record<string, unknown>][] = [];
  const callbacks = new Map<number, (data: unknown) => void>();
  const listeners: { event: string; handler: number; id: number }[] = [];
  let nextId = 1;
  const table = { ...answers };
  window.__VARNELITH__ = {
    invoke: async (cmd, args) => {
      const a = JSON.parse(JSON.stringify(args ?? {}));
      if (cmd === 'plugin:event|listen') {
        const id = nextId++;
        listeners.push({ event: a.event, handler: a.handler, id });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        const at = listeners.findIndex((l) => l.id === a.eventId);
        if (at >= 0) listeners.splice(at, 1);
        return null;
      }
      sent.push([cmd, a]);
      const answer = table[cmd];
      if (!answer) throw `no answer for ${cmd}`;
      return answer(a);
    },
    transformCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
  };
  return {
    sent,
    answers: table,
    calls: (command) => sent.filter(([c]) => c === command).map(([, a]) => a),
    emit: (event, payload) => {
      for (const l of listeners.filter((x) => x.event === event)) {
        callbacks.get(l.handler)?.({ event, id: l.id, payload });
      }
    },
  };
}

// The core's answer to `update_project` for project "p1": the project with the selection it was sent.
export const updatedProject = (a: Record<string, unknown>) => ({
  project_id: 'p1',
  project_name: 'P',
  selected_paths: (a.updates as { selected_paths: string[] }).selected_paths,
});
