// The Terms of Use screen.
import { useUiStore } from '../stores/uiStore';
import './settings.css';

export function TermsView() {
  const navigate = useUiStore((s) => s.navigateToScreen);
  return (
    <section className="vl-settings" aria-label="Terms of Use">
      <div className="vl-settings-column">
        <header className="vl-screen-header">
          <button type="button" className="vl-button vl-button-secondary vl-button-sm" onClick={() => navigate('workspace')}>
            Back
          </button>
          <h1 className="vl-heading">Terms of Use</h1>
        </header>
        <div className="vl-section-card">
          <p>This is a placeholder for the Terms of Use. Final legal copy and URL will be added later.</p>
          <p>
            Use <em>Back</em> to return to your workspace and the Knowledge tab.
          </p>
        </div>
      </div>
    </section>
  );
}
