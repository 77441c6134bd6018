import './PlannerScreen.css';
import { ScreenPlaceholder } from '../ScreenPlaceholder';

export default function PlannerScreen() {
  return <ScreenPlaceholder screen="planner" className="planner-screen" />;
}
