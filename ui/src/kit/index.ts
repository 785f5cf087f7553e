export { joinClasses, Button, IconButton, Spinner, Pill, Card } from './basic';
export type { ButtonProps, ButtonVariant, ButtonSize, PillTone } from './basic';
export { DialogRoot, Dialog } from './dialog';
export { Toggle, SegmentedControl, Dropdown, TextField } from './controls';
export type { SegmentOption, DropdownOption } from './controls';
export {
  Mascot, BrandMark, Notice, PageHeader, Page, Section, StatCard, ProgressBar, ProgressRing, EmptyState,
} from './layout';
export type { MascotPose, EmptyKind, NoticeTone } from './layout';
