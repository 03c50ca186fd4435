import { Component, type ReactNode } from 'react';

interface State {
  failed: boolean;
  generation: number;
}

// Catches what a view throws while rendering; "Try again" mounts the tree afresh.
export class ErrorBoundary extends Component<{ children: () => ReactNode }, State> {
  state: State = { failed: false, generation: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  render() {
    if (this.state.failed) {
      return (
        <div style={{ padding: 24, fontFamily: 'system-ui, sans-serif' }} role="alert">
          <p>Something went wrong.</p>
          <button type="button" onClick={() => this.setState((s) => ({ failed: false, generation: s.generation + 1 }))}>
            Try again
          </button>
        </div>
      );
    }
    return <div key={this.state.generation} className="vl-boundary">{this.props.children()}</div>;
  }
}
