// Keeps a page that fails while drawing inside its own box: the sidebar, the top bar and the
// other pages go on working, the failed page offers to try again, and going to another page
// (the pairing page after a removal, too) starts afresh. The component runtime writes the
// caught error to the console, so it reaches the diagnostics log.

import { Component, type ReactNode } from 'react';
import { useT } from '@/i18n/locale';
import { Button, Notice, Page } from '@/kit';

function Failed({ retry }: { retry: () => void }) {
  const t = useT();
  return (
    <Page className="pt-6" data-testid="page-failed">
      <Notice tone="danger" actions={<Button onClick={retry}>{t('tryAgain')}</Button>}>{t('errGeneric')}</Notice>
    </Page>
  );
}

interface Props { resetKey: string; children: ReactNode }
interface State { failed: boolean; key: string }

export class PageBoundary extends Component<Props, State> {
  override state: State = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.key ? { failed: false, key: props.resetKey } : null;
  }

  override render(): ReactNode {
    return this.state.failed ? <Failed retry={() => this.setState({ failed: false })} /> : this.props.children;
  }
}
